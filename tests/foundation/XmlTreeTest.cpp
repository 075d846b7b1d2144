/*
 * Builds small XML trees in memory and checks lookup, search, removal, attributes, comments,
 * names, copying and very deep nesting. The checks compare returned pointers with those the append
 * calls handed out, so they prove which node was found and not only that its content matches. A
 * node or attribute lives with its tree until it is detached; from then on the test holds it and
 * deletes it. The copying and naming cases change one side afterwards and verify that the other
 * side keeps its state.
 */
#include "foundation/xml/XmlNode.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// root: Layer(a), Layer(b), Group{ Item{ Deep } }, Deep
struct Fixture {
    // root is held by value and the pointers refer into its tree, so they are good only while the
    // fixture lives and the node has not been removed.
    _tagXMLNode root;
    _tagXMLNode *layer1, *layer2, *group, *item, *deepInGroup, *deepLater;
    Fixture()
    {
        root.m_name = u"Root"_s;
        // Append order sets the child indices that the tests rely on: layer1 is 0, layer2 is 1,
        // group is 2 and deepLater is 3.
        layer1 = root.AppendChild(u"Layer"_s, u"a"_s);
        layer2 = root.AppendChild(u"Layer"_s, u"b"_s);
        group = root.AppendChild(u"Group"_s);
        item = group->AppendChild(u"Item"_s);
        deepInGroup = item->AppendChild(u"Deep"_s, u"first"_s);
        deepLater = root.AppendChild(u"Deep"_s, u"later"_s);
    }
};

}  // namespace

TEST(XmlTree, NavigationByIndexAndName)
{
    Fixture f;
    EXPECT_EQ(f.root.GetChild(-1), nullptr);
    EXPECT_EQ(f.root.GetChild(f.root.GetChildCount()), nullptr);
    // The index operator follows GetChild at the upper end: with four children, index 4 gives null
    // instead of reading past the list.
    EXPECT_EQ(f.root[f.root.GetChildCount()], nullptr);
    EXPECT_EQ(f.root[0], f.layer1);
    EXPECT_EQ(f.root.GetChild(u"Layer"), f.layer1);
    const XNodes both = f.root.GetChildren(u"Layer");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], f.layer1);
    EXPECT_EQ(both[1], f.layer2);
    // Names match case-sensitively, so "layer" finds neither of the two "Layer" nodes.
    EXPECT_EQ(f.root.GetChild(u"layer"), nullptr);
    EXPECT_TRUE(f.root.GetChildren(u"layer").empty());
    // The value comes back as a pointer, which lets a missing child (null) be told apart from a
    // child with an empty value.
    ASSERT_NE(f.root.GetChildValue(u"Layer"), nullptr);
    EXPECT_EQ(*f.root.GetChildValue(u"Layer"), u"a");
    EXPECT_EQ(f.root.GetChildValue(u"None"), nullptr);
    EXPECT_EQ(f.root.GetChildIterator(f.group) - f.root.m_children.begin(), 2);
    // item is a grandchild of root; only direct children are looked through, so the result is the
    // end iterator.
    EXPECT_EQ(f.root.GetChildIterator(f.item), f.root.m_children.end());
}

TEST(XmlTree, FindIsDepthFirstAndSkipsTheNodeItself)
{
    Fixture f;
    // Depth-first order goes down through Group and Item before it reaches root's fourth child, so
    // "first" wins over the shallower "later". A breadth-first search would return deepLater.
    EXPECT_EQ(f.root.Find(u"Deep"), f.deepInGroup);
    EXPECT_EQ(f.item->Find(u"Item"), nullptr);
    EXPECT_EQ(f.deepInGroup->Find(u"Deep"), nullptr);
}

TEST(XmlTree, RemoveAndDetachOnlyOwnChildren)
{
    Fixture f;
    _tagXMLNode other;
    // Shares its name with two children of root, so the refusals below show that the pointer
    // decides, not the name.
    _tagXMLNode* stranger = other.AppendChild(u"Layer"_s);
    EXPECT_FALSE(f.root.RemoveChild(stranger));
    EXPECT_EQ(f.root.DetachChild(stranger), nullptr);
    EXPECT_EQ(f.root.GetChildCount(), 4);
    EXPECT_EQ(other.GetChildCount(), 1);

    // Detaching clears the parent link and takes the whole branch out of root's reach, Item
    // included. The caller then has to delete it.
    _tagXMLNode* d = f.root.DetachChild(f.group);
    ASSERT_EQ(d, f.group);
    EXPECT_EQ(d->m_parent, nullptr);
    EXPECT_EQ(f.root.GetChildCount(), 3);
    EXPECT_EQ(f.root.Find(u"Item"), nullptr);
    delete d;
    EXPECT_TRUE(f.root.RemoveChild(f.layer1));
    // With the first "Layer" gone, the same lookup moves on to the next one in order.
    EXPECT_EQ(f.root.GetChild(u"Layer"), f.layer2);
}

TEST(XmlTree, AttributesKeepDuplicatesInOrder)
{
    _tagXMLNode n;
    _tagXMLAttr* a1 = n.AppendAttr(u"k"_s, u"1"_s);
    _tagXMLAttr* a2 = n.AppendAttr(u"k"_s, u"2"_s);
    EXPECT_EQ(n.GetAttrCount(), 2);
    // Lookup by name returns the first duplicate; the second is reached this way only after the
    // first is removed at the end of the test.
    EXPECT_EQ(n.GetAttr(u"k"), a1);
    EXPECT_EQ(a2->m_parent, &n);
    EXPECT_EQ(*n.GetAttrValue(u"k"), u"1");
    EXPECT_EQ(n.GetAttr(2), nullptr);
    // Belongs to no node yet, so n refuses to remove or detach it. Only after AppendAttr does
    // DetachAttr hand it back, and then the test must delete it.
    _tagXMLAttr* free = _tagXMLNode::CreateAttr(u"x"_s, u"y"_s);
    EXPECT_FALSE(n.RemoveAttr(free));
    EXPECT_EQ(n.DetachAttr(free), nullptr);
    n.AppendAttr(free);
    EXPECT_EQ(n.DetachAttr(free), free);
    delete free;
    EXPECT_TRUE(n.RemoveAttr(a1));
    EXPECT_EQ(n.GetAttr(u"k"), a2);
}

TEST(XmlTree, CommentNodeAndCloseKeepNameAndValue)
{
    _tagXMLNode n;
    n.m_name = u"R"_s;
    _tagXMLNode* c = n.AppendChildComment(u" note "_s);
    EXPECT_TRUE(c->m_name.isEmpty());
    EXPECT_EQ(c->m_value, u" note ");
    EXPECT_EQ(c->m_type, XNODE_COMMENT);
    // Without line breaks the output is a single line that can be compared exactly.
    _tagDispOption flat;
    flat.m_newline = false;
    EXPECT_EQ(n.GetXML(&flat), u"<R><!-- note --></R>");
    n.AppendAttr(u"a"_s, u"1"_s);
    // Close drops children and attributes but leaves the name, which is why the node then prints
    // as an empty R element.
    n.Close();
    EXPECT_EQ(n.GetChildCount(), 0);
    EXPECT_EQ(n.GetAttrCount(), 0);
    EXPECT_EQ(n.m_name, u"R");
    EXPECT_EQ(n.GetXML(&flat), u"<R/>");
}

// A name compares and reads as the text it holds, whatever form the other side takes.
TEST(XmlTree, NamesCompareAndReadAsTheirText)
{
    _tagXMLNode n;
    EXPECT_TRUE(n.m_name.isNull());
    n.m_name = u"Parcel"_s;
    // One letter longer than "Parcel", so a comparison that stopped at the shorter length would
    // fail both the inequality and the ordering rows.
    _tagXMLAttr a(u"Parcels"_s, QString());
    const QString same = u"Parcel"_s, longer = u"Parcels"_s;
    // Each row is evaluated while the table is built, and its label is printed if it is false. The
    // last row also requires that reading a name as a const QString& shares the text storage.
    const struct {
        bool got;
        const char* what;
    } rows[] = {
        {n.m_name == same, "== QString"},
        {same == n.m_name, "QString =="},
        {n.m_name == u"Parcel", "== literal"},
        {u"Parcel" == n.m_name, "literal =="},
        {n.m_name == QStringView(longer).left(6), "== view"},
        {n.m_name == "Parcel"_L1, "== Latin-1"},
        {n.m_name != longer, "!= QString"},
        {n.m_name != a.m_name, "!= name"},
        {a.m_name == longer, "== QString (attribute)"},
        {n.m_name < a.m_name && n.m_name < longer && !(longer < n.m_name), "<"},
        {n.m_name + u"s" == longer && u"A" + n.m_name == u"AParcel", "+"},
        {n.m_name.startsWith(u"Par") && n.m_name.indexOf(u'c') == 3 && n.m_name.size() == 6, "QString calls"},
        {QStringView(n.m_name) == same && static_cast<const QString&>(n.m_name).isSharedWith(n.m_name), "views"},
    };
    for (const auto& r : rows) EXPECT_TRUE(r.got) << r.what;
    // Empty and null stay apart, as in QString.
    n.m_name = u""_s;
    EXPECT_TRUE(n.m_name.isEmpty());
    EXPECT_FALSE(n.m_name.isNull());
    EXPECT_FALSE(QString(n.m_name).isNull());
    n.m_name = QString();
    EXPECT_TRUE(QString(n.m_name).isNull());
}

// A name made from raw characters the caller later reuses keeps its text, and so do the
// names made after it from an equal text.
TEST(XmlTree, NamesKeepTheirTextWhenTheSourceChanges)
{
    char16_t buffer[] = u"Temp";
    _tagXMLNode a, b;
    // fromRawData does not copy, so this QString points straight into buffer. Had the name just
    // kept it, the write below would turn "Temp" into "Xemp".
    a.m_name = QString::fromRawData(reinterpret_cast<const QChar*>(buffer), 4);
    buffer[0] = u'X';
    // If equal names share stored text, this one would pick up a spoiled entry, so both names are
    // checked.
    b.m_name = u"Temp"_s;
    EXPECT_EQ(a.m_name, u"Temp");
    EXPECT_EQ(b.m_name, u"Temp");
    QString source = u"Layer"_s;
    a.m_name = source;
    source[0] = u'P';
    b.m_name = u"Layer"_s;
    EXPECT_EQ(a.m_name, u"Layer");
    EXPECT_EQ(b.m_name, u"Layer");
}

TEST(XmlTree, CopiesShareNothing)
{
    Fixture f;
    f.layer1->AppendAttr(u"id"_s, u"7"_s);
    _tagXMLNode copy;
    copy.CopyBranch(&f.root);
    EXPECT_EQ(copy.GetXML(), f.root.GetXML());
    ASSERT_TRUE(copy.RemoveChild(copy.GetChild(u"Group")));
    EXPECT_EQ(f.root.GetChildCount(), 4);
    EXPECT_NE(f.root.Find(u"Item"), nullptr);
    copy.GetChild(0)->GetAttr(0)->m_value = u"8"_s;
    EXPECT_EQ(*f.layer1->GetAttrValue(u"id"), u"7");
    // every node of the copy has its parent inside the copy
    std::vector<_tagXMLNode*> work{&copy};
    // An explicit work list visits the copy; a parent pointer left aimed at the original tree
    // would show up here.
    while (!work.empty()) {
        _tagXMLNode* n = work.back();
        work.pop_back();
        for (_tagXMLNode* c : n->m_children) {
            EXPECT_EQ(c->m_parent, n);
            work.push_back(c);
        }
        for (_tagXMLAttr* a : n->m_attrs) EXPECT_EQ(a->m_parent, n);
    }
    // a copy made from a node inside a tree is free; a node assigned to keeps its place
    _tagXMLNode fromGroup(*f.group);
    EXPECT_EQ(fromGroup.m_parent, nullptr);
    EXPECT_NE(fromGroup.Find(u"Deep"), nullptr);
    *f.layer2 = *f.group;
    EXPECT_EQ(f.layer2->m_parent, &f.root);
    EXPECT_EQ(f.layer2->m_name, u"Group");
    // The assignment above copied group, so item is still in its original place and can take a new
    // branch.
    _tagXMLNode* branch = f.item->AppendChildBranch(f.layer1);
    EXPECT_EQ(branch->m_parent, f.item);
    EXPECT_EQ(*branch->GetAttrValue(u"id"), u"7");
}

TEST(XmlTree, DeepTreesAreWalkedWithoutRecursion)
{
    // Far deeper than any call stack would take recursively.
    constexpr int kDepth = 300000;
    auto* root = new _tagXMLNode;
    root->m_name = u"n"_s;
    _tagXMLNode* n = root;
    // Each new node becomes the parent of the next, giving a single chain. Only the last one is
    // renamed, so Find has to go all the way down.
    for (int i = 0; i < kDepth; ++i) n = n->AppendChild(u"n"_s);
    n->m_name = u"leaf"_s;
    EXPECT_EQ(root->Find(u"leaf"), n);
    _tagXMLNode copy(*root);
    EXPECT_NE(copy.Find(u"leaf"), nullptr);
    // The chain has kDepth + 1 nodes, so the total must exceed the size of kDepth bare nodes.
    EXPECT_GT(copy.GetMemorySize(), qsizetype(kDepth) * qsizetype(sizeof(_tagXMLNode)));
    _tagDispOption flat;
    flat.m_newline = false;
    const QString xml = root->GetXML(&flat);
    EXPECT_TRUE(xml.startsWith(u"<n><n>"));
    EXPECT_TRUE(xml.endsWith(u"</n></n>"));
    EXPECT_EQ(root->GetText(), QString());
    // Destruction has to cope with the same depth, here and when copy goes out of scope.
    delete root;
}
