// Trees parsed from large texts: their records share blocks, yet each node and attribute keeps
// its own life (detached, moved, deleted in any order, on any thread).
#include "foundation/xml/XNodeEx.h"
#include "foundation/xml/XmlNode.h"

#include <QByteArray>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kItems = 4000;

QByteArray item(int i)
{
    const QByteArray n = QByteArray::number(i);
    return "<Item Id=\"" + n + "\" Kind=\"участок\"><Name>Участок " + n + " &amp; двор</Name><Point X=\"" + n +
           ".5\" Y=\"-" + n + "\"/><!--n" + n + "--></Item>";
}

// About 400 KB: large enough for the block records.
QByteArray document()
{
    QByteArray d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root Version=\"2\">\n";
    for (int i = 0; i < kItems; ++i) d += "  " + item(i) + "\n";
    return d + "</Root>\n";
}

std::unique_ptr<_tagXMLNode> load(const QByteArray& text)
{
    auto root = std::make_unique<_tagXMLNode>();
    EXPECT_TRUE(root->LoadUtf8(text.constData(), text.size()));
    return root;
}

// The written form of one parsed item, as a small text alone gives it.
QString alone(int i)
{
    _tagXMLNode n;
    const QByteArray t = item(i);
    EXPECT_TRUE(n.LoadUtf8(t.constData(), t.size()));
    return n.GetXML();
}

class XmlLargeTree : public ::testing::Test {
protected:
    void SetUp() override { m_blocks = xmlp::RecordBlockBytes(); }
    // Every block is returned once the last of its records is gone.
    void TearDown() override { EXPECT_EQ(xmlp::RecordBlockBytes(), m_blocks); }
    size_t m_blocks = 0;
    const QByteArray m_text = document();
};

}  // namespace

TEST_F(XmlLargeTree, ParsesAsSmallTextsDoAndRecordsShareBlocks)
{
    auto root = load(m_text);
    ASSERT_EQ(root->GetChildCount(), kItems);
    EXPECT_GT(xmlp::RecordBlockBytes(), m_blocks);
    EXPECT_FALSE(xmlp::InRecordBlock(root.get()));
    const _tagXMLNode* first = root->GetChild(0);
    EXPECT_TRUE(xmlp::InRecordBlock(first));
    EXPECT_TRUE(xmlp::InRecordBlock(first->GetAttr(0)));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(root->GetChild(i)->GetXML(), alone(i)) << i;
    EXPECT_EQ(*root->GetAttrValue(u"Version"), u"2");
    EXPECT_EQ(*root->GetChild(9)->GetChildValue(u"Name"), u"Участок 9 & двор");
    EXPECT_EQ(root->GetChild(9)->GetChild(2)->m_type, XNODE_COMMENT);
}

TEST_F(XmlLargeTree, DetachedNodesAndCopiedTextsOutliveTheDocument)
{
    auto root = load(m_text);
    const QString name = root->GetChild(30)->m_name;
    const QString value = *root->GetChild(30)->GetChildValue(u"Name");
    const QString attrName = root->GetChild(30)->GetAttr(1)->m_name;
    _tagXMLNode* keptNode = root->GetChild(10);
    ASSERT_TRUE(xmlp::InRecordBlock(keptNode));
    ASSERT_EQ(root->DetachChild(keptNode), keptNode);
    EXPECT_EQ(keptNode->m_parent, nullptr);
    EXPECT_EQ(root->GetChildCount(), kItems - 1);
    _tagXMLAttr* keptAttr = root->GetChild(20)->GetAttr(u"Kind");
    ASSERT_EQ(root->GetChild(20)->DetachAttr(keptAttr), keptAttr);
    const QString wanted = alone(10);

    root.reset();
    EXPECT_EQ(keptNode->GetXML(), wanted);
    EXPECT_EQ(keptNode->GetChild(u"Point")->m_parent, keptNode);
    EXPECT_EQ(keptAttr->m_name, u"Kind");
    EXPECT_EQ(keptAttr->m_value, u"участок");
    EXPECT_EQ(name, u"Item");
    EXPECT_EQ(value, u"Участок 30 & двор");
    EXPECT_EQ(attrName, u"Kind");
    // The caller owns what it detached and may still edit it.
    keptNode->AppendAttr(u"Extra"_s, u"1"_s);
    keptNode->AppendChild(u"More"_s, u"text"_s);
    keptNode->RemoveChild(keptNode->GetChild(u"Name"));
    EXPECT_EQ(keptNode->GetAttrCount(), 3);
    EXPECT_EQ(keptNode->GetChildCount(), 3);
    delete keptAttr;
    EXPECT_GT(xmlp::RecordBlockBytes(), m_blocks);
    delete keptNode;
}

// Records go in any order: removal, detaching and deleting, closing a branch, the root last or
// first.
TEST_F(XmlLargeTree, RecordsAreFreedOneByOneInAnyOrder)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        auto root = load(m_text);
        std::mt19937 rng(seed);
        std::vector<_tagXMLNode*> detached;
        for (int k = 0; k < kItems / 2; ++k) {
            _tagXMLNode* c = root->GetChild(int(rng() % unsigned(root->GetChildCount())));
            switch (rng() % 5) {
            case 0: ASSERT_TRUE(root->RemoveChild(c)); break;
            case 1: detached.push_back(root->DetachChild(c)); break;
            case 2: c->Close(); break;
            case 3: ASSERT_TRUE(c->RemoveAttr(c->GetAttr(0)) || c->GetAttrCount() == 0); break;
            default:
                if (_tagXMLAttr* a = c->GetAttr(0)) delete c->DetachAttr(a);
                break;
            }
        }
        std::shuffle(detached.begin(), detached.end(), rng);
        const size_t half = detached.size() / 2;
        for (size_t i = 0; i < half; ++i) delete detached[i];
        if (seed == 2) root->Close();
        root.reset();
        for (size_t i = half; i < detached.size(); ++i) {
            EXPECT_EQ(detached[i]->m_name, u"Item");
            delete detached[i];
        }
    }
}

TEST_F(XmlLargeTree, NodeMovesBetweenDocuments)
{
    auto a = load(m_text);
    auto b = load(m_text);
    _tagXMLNode* moved = a->DetachChild(a->GetChild(5));
    b->AppendChild(moved);
    EXPECT_EQ(moved->m_parent, b.get());
    a.reset();
    // The moved node's lists grow out of their blocks as it is edited.
    for (int i = 0; i < 20; ++i) moved->AppendAttr(u"A"_s + QString::number(i), QString::number(i));
    for (int i = 0; i < 20; ++i) moved->AppendChildInt(u"N", i);
    EXPECT_EQ(moved->GetAttrCount(), 22);
    EXPECT_EQ(moved->GetChildCount(), 23);
    EXPECT_EQ(b->GetChild(b->GetChildCount() - 1), moved);
    EXPECT_EQ(b->GetChild(b->GetChildCount() - 1)->GetChildValueInt(u"N"), 0);
    // A deep copy of a parsed branch is an ordinary tree of its own.
    _tagXMLNode copy(*b->GetChild(1));
    b.reset();
    EXPECT_EQ(copy.GetXML(), alone(1));
}

TEST_F(XmlLargeTree, DetachedNodesDieOnAnotherThread)
{
    auto root = load(m_text);
    std::vector<_tagXMLNode*> detached;
    for (int i = 0; i < 500; ++i) detached.push_back(root->DetachChild(root->GetChild(i)));
    std::thread worker([&] {
        for (_tagXMLNode* n : detached) delete n;
    });
    root.reset();
    worker.join();
}

TEST_F(XmlLargeTree, NamespaceTreeFreesParsedRecords)
{
    QByteArray text = "<d:Doc xmlns:d=\"urn:d\" xmlns:p=\"urn:p\">";
    for (int i = 0; i < kItems; ++i)
        text += "<p:Item p:Id=\"" + QByteArray::number(i) + "\" xmlns:q=\"urn:q\"><q:Name>Участок</q:Name></p:Item>";
    text += "</d:Doc>";
    auto root = std::make_unique<XNodeEx>();
    ASSERT_TRUE(root->LoadUtf8(text.constData(), text.size()));
    root->ParceNamespaces();
    ASSERT_EQ(root->GetChildCount(), kItems);
    XNodeEx* kept = root->DetachChild(root->GetChild(3));
    EXPECT_TRUE(xmlp::InRecordBlock(kept));
    EXPECT_EQ(kept->GetAttrCount(), 1);
    root.reset();
    EXPECT_EQ(kept->GetNamespaceURI(), u"urn:p");
    EXPECT_EQ(kept->GetChild(0)->GetNamespaceURI(), u"urn:q");
    delete kept;
}

TEST_F(XmlLargeTree, AttributesKeepOrderAndDuplicatesThroughEdits)
{
    // Every item carries a repeated attribute name; the tag is written back as it was read.
    QByteArray d = "<Root>";
    for (int i = 0; i < kItems; ++i)
        d += "<P a=\"" + QByteArray::number(i) + "\" b=\"x\" a=\"dup\" c=\"&lt;" + QByteArray::number(i) + "\"/>";
    d += "</Root>";
    auto root = load(d);
    ASSERT_EQ(root->GetChildCount(), kItems);
    ASSERT_TRUE(xmlp::InRecordBlock(root->GetChild(0)->GetAttr(0)));
    for (int i = 0; i < kItems; i += 97) {
        _tagXMLNode* p = root->GetChild(i);
        ASSERT_EQ(p->GetAttrCount(), 4);
        const QString n = QString::number(i);
        EXPECT_EQ(p->GetXML(), u"\r\n<P a=\"%1\" b=\"x\" a=\"dup\" c=\"&lt;%1\"/>"_s.arg(n));
        EXPECT_EQ(*p->GetAttrValue(u"a"), n);  // the first of the two
        EXPECT_EQ(p->GetAttrIterator(p->GetAttr(2)) - p->GetAttrIterator(p->GetAttr(0)), 2);
        int k = 0;
        for (const _tagXMLAttr* a : p->m_attrs) {
            EXPECT_EQ(a, p->GetAttr(k++));
            EXPECT_EQ(a->m_parent, p);
        }
        // Removing the middle one, appending and detaching keep the others in their order.
        ASSERT_TRUE(p->RemoveAttr(p->GetAttr(1)));
        p->AppendAttr(u"d"_s, u"4"_s);
        _tagXMLAttr* first = p->DetachAttr(p->GetAttr(0));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(p->GetXML(), u"\r\n<P a=\"dup\" c=\"&lt;%1\" d=\"4\"/>"_s.arg(n));
        EXPECT_EQ(*p->GetAttrValue(u"a"), u"dup");
        delete first;
    }
    // Copies hold their own attributes in the same order.
    _tagXMLNode copy(*root->GetChild(1));
    root.reset();
    EXPECT_EQ(copy.GetXML(), u"\r\n<P a=\"1\" b=\"x\" a=\"dup\" c=\"&lt;1\"/>");
}

TEST_F(XmlLargeTree, SiblingsSideBySideKeepOrderThroughEdits)
{
    // Leaf siblings follow one another in the blocks; a repeated child name is kept.
    QByteArray d = "<Root>";
    for (int i = 0; i < kItems; ++i)
        d += "<P><a>" + QByteArray::number(i) + "</a><b x=\"1\"/><a>dup</a><c>&lt;" + QByteArray::number(i) + "</c></P>";
    d += "</Root>";
    auto root = load(d);
    ASSERT_EQ(root->GetChildCount(), kItems);
    const auto xml = [](const QString& kids) { return u"\r\n<P>"_s + kids + u"\r\n</P>"_s; };
    const auto leaf = [](const char16_t* name, const QString& value) {
        return value.isEmpty() ? u"\r\n\t<%1/>"_s.arg(name) : u"\r\n\t<%1>%2</%1>"_s.arg(name, value);
    };
    std::vector<_tagXMLNode*> kept, items(root->m_children.begin(), root->m_children.end());
    for (int i = 0; i < kItems; i += 97) {
        _tagXMLNode* p = items[size_t(i)];
        ASSERT_EQ(p->GetChildCount(), 4);
        ASSERT_TRUE(xmlp::InRecordBlock(p->GetChild(0)));
        ASSERT_EQ(p->GetChild(3), p->GetChild(0) + 3);
        const QString n = QString::number(i), lt = u"&lt;"_s + n;
        EXPECT_EQ(p->GetXML(), xml(leaf(u"a", n) + u"\r\n\t<b x=\"1\"/>"_s + leaf(u"a", u"dup"_s) + leaf(u"c", lt)));
        EXPECT_EQ(*p->GetChildValue(u"a"), n);  // the first of the two
        EXPECT_EQ(p->GetChildren(u"a").size(), 2u);
        EXPECT_EQ(p->Find(u"c"), p->GetChild(3));
        EXPECT_EQ(p->GetChildIterator(p->GetChild(2)) - p->GetChildIterator(p->GetChild(0)), 2);
        int k = 0;
        for (const _tagXMLNode* c : p->m_children) {
            EXPECT_EQ(c, p->GetChild(k++));
            EXPECT_EQ(c->m_parent, p);
        }
        // Removing the second, appending and detaching keep the others in their order.
        ASSERT_TRUE(p->RemoveChild(p->GetChild(1)));
        p->AppendChild(u"d"_s, u"4"_s);
        _tagXMLNode* first = p->DetachChild(p->GetChild(0));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(p->GetXML(), xml(leaf(u"a", u"dup"_s) + leaf(u"c", lt) + leaf(u"d", u"4"_s)));
        EXPECT_EQ(*p->GetChildValue(u"a"), u"dup");
        kept.push_back(first);
        // A node's own children go with it, whichever way it leaves.
        _tagXMLNode* q = items[size_t(i) + 1];
        if (i % 2) q->Close();
        else kept.push_back(root->DetachChild(q));
    }
    _tagXMLNode copy(*items[2]);
    root.reset();
    EXPECT_EQ(copy.GetXML(), xml(leaf(u"a", u"2"_s) + u"\r\n\t<b x=\"1\"/>"_s + leaf(u"a", u"dup"_s) + leaf(u"c", u"&lt;2"_s)));
    EXPECT_EQ(kept[0]->GetXML(), u"\r\n<a>0</a>");
    EXPECT_EQ(kept[1]->GetChildCount(), 4);
    EXPECT_EQ(kept[1]->GetChild(3)->m_value, u"<1");
    for (_tagXMLNode* n : kept) delete n;
}

// A parsed document's nodes share each name; changing one node's name leaves the others.
TEST_F(XmlLargeTree, SharedNamesChangeOneNodeAtATime)
{
    auto root = load(m_text);
    _tagXMLNode* a = root->GetChild(0);
    _tagXMLNode* b = root->GetChild(1);
    _tagXMLNode* c = root->GetChild(2);
    ASSERT_EQ(a->m_name.constData(), b->m_name.constData());
    a->m_name = u"Lot"_s;
    b->m_name += u"s";
    c->GetAttr(0)->m_name.clear();
    EXPECT_EQ(a->m_name, u"Lot");
    EXPECT_EQ(b->m_name, u"Items");
    EXPECT_TRUE(c->GetAttr(0)->m_name.isNull());
    EXPECT_EQ(c->GetAttr(1)->m_name, u"Kind");
    for (int i = 3; i < kItems; i += 501) {
        EXPECT_EQ(root->GetChild(i)->m_name, u"Item");
        EXPECT_EQ(root->GetChild(i)->GetAttr(0)->m_name, u"Id");
    }
    EXPECT_TRUE(a->GetXML().startsWith(u"\r\n<Lot Id=\"0\""));
    EXPECT_TRUE(a->GetXML().endsWith(u"</Lot>"));
    EXPECT_EQ(root->GetChild(u"Items"), b);

    // Names made on several threads from the same texts, copied from the document, and freed on
    // another thread than the one that made them.
    std::vector<std::unique_ptr<_tagXMLNode>> built(4);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < built.size(); ++t)
        workers.emplace_back([&, t] {
            built[t] = std::make_unique<_tagXMLNode>();
            for (int i = 0; i < 2000; ++i) {
                _tagXMLNode* n = built[t]->AppendChild(i % 3 ? u"Item"_s : u"Name"_s);
                if (i % 7 == 0) n->m_name = root->GetChild(3 + i)->m_name;
                n->AppendAttr(u"Id"_s, QString::number(i));
            }
        });
    for (std::thread& w : workers) w.join();
    root.reset();
    for (const auto& tree : built) {
        ASSERT_EQ(tree->GetChildCount(), 2000);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(tree->GetChild(i)->m_name, i % 7 == 0 || i % 3 ? u"Item" : u"Name") << i;
            ASSERT_EQ(tree->GetChild(i)->GetAttr(0)->m_name, u"Id");
        }
    }
}
