/*
 * Runs string lookup, list splitting and widget filling against a small resource table built in
 * memory. The fixture wraps the table in a module and also installs it as the window layer's
 * handle, which is global state and is reset after each test. Lookups by id ask the default module
 * if one is set and otherwise that handle, so most tests work through the handle alone. The list
 * and widget helpers take such a string by id and split it at the bars.
 */
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceLists.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/ResourceModule.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// The first entry with an id wins, so the second 1000 is never returned. 1001 ends in a bar and
// splits into three items, the last one empty; 1002 gives two name and width pairs; 1003 lacks its
// last width; 2000 exists but is empty.
const res::StringEntry kStrings[] = {
    {1000, u"тысяча"},
    {1001, u"A|B|"},
    {1002, u"Имя|120|Значение|80"},
    {1003, u"Имя|120|Значение"},
    {1004, u"один"},
    {1000, u"second entry of 1000 is never seen"},
    {2000, u""},
};
const res::DialogItem kItems[] = {{11, res::CK_COMBO, 0, 0, 50, 12, res::CBS_DROPDOWNLIST_, nullptr, nullptr}};
const res::DialogTemplate kDialogs[] = {{1000, u"Диалог", 100, 50, 0, kItems, 1}};
const res::ResourceTables kTables = {
    res::kResourceMagic, sizeof(res::ResourceTables), kStrings, std::size(kStrings), kDialogs, 1, nullptr, 0, nullptr, 0,
};

// The module member is not made the default, so tests that need it pass it explicitly or call it
// directly.
class ResourceStringTest : public ::testing::Test {
protected:
    CResourceModule module{&kTables};
    void SetUp() override
    {
        ASSERT_TRUE(module.IsValid());
        plat::SetResourceHandle(&kTables);
    }
    void TearDown() override { plat::SetResourceHandle(nullptr); }
};

}  // namespace

TEST_F(ResourceStringTest, StringsById)
{
    EXPECT_EQ(CGRString(1000u), u"тысяча"_s);
    EXPECT_EQ(CGRString(1000), u"тысяча"_s);
    // The pointer value 1000 is an id; a pointer to the text "1000" is that text.
    EXPECT_EQ(CGRString(MAKEINTRESOURCEW(1000)), u"тысяча"_s);
    EXPECT_EQ(CGRString(u"1000"), u"1000"_s);
    EXPECT_TRUE(CGRString(static_cast<const char16_t*>(nullptr)).isEmpty());
    EXPECT_TRUE(CGRString(4242).isEmpty());

    CGRString s(u"old");
    EXPECT_EQ(s.LoadStringW(1004), 1);
    EXPECT_EQ(s, u"один"_s);
    // A miss returns 0 and also empties the string, so the earlier text does not survive. Only the
    // return value tells a missing id from an empty entry such as 2000.
    EXPECT_EQ(s.LoadStringW(4242), 0);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.LoadStringW(2000), 1) << "an empty string that exists is found";

    // Dialog ids live apart from string ids.
    ASSERT_NE(module.FindDialog(1000), nullptr);
    EXPECT_EQ(module.FindDialog(1000)->items[0].id, 11u);
    EXPECT_EQ(module.FindMenu(1000), nullptr);
}

TEST_F(ResourceStringTest, LookupOrderWithoutEngine)
{
    // A default module comes before the window layer's handle.
    const res::StringEntry other[] = {{1000, u"другая"}};
    const res::ResourceTables otherTables = {res::kResourceMagic, sizeof(res::ResourceTables), other, 1,
                                             nullptr, 0, nullptr, 0, nullptr, 0};
    {
        CResourceModule def(&otherTables);
        CResourceModule::SetDefault(&def);
        EXPECT_EQ(CGRString(1000), u"другая"_s);
        // 1004 exists in the handle's table but not in this module, so an empty result shows that
        // the search does not go on to the handle.
        EXPECT_TRUE(CGRString(1004).isEmpty()) << "the default module answers alone";
    }
    EXPECT_EQ(CResourceModule::GetDefault(), nullptr) << "a destroyed module is no longer the default";
    EXPECT_EQ(CGRString(1000), u"тысяча"_s);

    plat::SetResourceHandle(nullptr);
    CGRString s;
    EXPECT_EQ(s.LoadStringW(1000), 0);
    EXPECT_TRUE(CGRString(1000).isEmpty());
    // An explicit module is used without a default.
    EXPECT_EQ(s.LoadStringW(1000, &module), 1);
}

TEST_F(ResourceStringTest, BadTablesAreRefused)
{
    res::ResourceTables bad = kTables;
    bad.magic = 0;
    EXPECT_FALSE(CResourceModule(&bad).IsValid());
    // Restoring the good table first leaves the menu count as the sole reason for the next
    // refusal.
    bad = kTables;
    bad.menuCount = 3;  // with a null array
    EXPECT_FALSE(CResourceModule(&bad).IsValid());
    EXPECT_FALSE(CResourceModule(nullptr).IsValid());
    EXPECT_TRUE(CResourceModule(nullptr).LoadString(1000).isEmpty());
}

TEST_F(ResourceStringTest, BreakStringLists)
{
    const struct {
        const char16_t* text;
        QStringList items;
    } cases[] = {
        {u"", {u""_s}},
        {u"abc", {u"abc"_s}},
        {u"|", {u""_s, u""_s}},
        {u"a|b", {u"a"_s, u"b"_s}},
        {u"a|b|", {u"a"_s, u"b"_s, u""_s}},
        {u"|a||b", {u""_s, u"a"_s, u""_s, u"b"_s}},
    };
    // A text with n bars gives n + 1 items: the three bars in "|a||b" give four, two of them
    // empty. The stale entry shows that the output list is replaced, not extended.
    for (const auto& c : cases) {
        QStringList items{u"stale"_s};
        EXPECT_EQ(BreakString(items, QString::fromUtf16(c.text)), c.items.size());
        EXPECT_EQ(items, c.items) << QString::fromUtf16(c.text).toStdString();
    }
    QStringList items;
    EXPECT_EQ(BreakString(items, 1002u), 4);
    EXPECT_EQ(items, (QStringList{u"Имя"_s, u"120"_s, u"Значение"_s, u"80"_s}));
    EXPECT_EQ(BreakString(items, 4242u), 1) << "a missing id is one empty item";
}

TEST_F(ResourceStringTest, FillComboBoxAppendsItems)
{
    QWidget dialog;
    auto* combo = new QComboBox(&dialog);
    // The overload that takes a dialog finds its control by the decimal id as object name, here
    // "11" for id 11.
    combo->setObjectName(u"11"_s);
    combo->addItem(u"kept"_s);
    // "A|B|" adds three items, including the empty one after the last bar, to the one already
    // there.
    FillComboBox(combo, 1001);
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(1), u"A"_s);
    EXPECT_EQ(combo->itemText(2), u"B"_s);
    EXPECT_EQ(combo->itemText(3), u""_s);

    FillComboBox(&dialog, 11, 1004);
    EXPECT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->itemText(4), u"один"_s);
    FillComboBox(&dialog, 12, 1004);  // no such control
    EXPECT_EQ(combo->count(), 5);
}

TEST_F(ResourceStringTest, InitListColumnsFromPairs)
{
    QTreeWidget list;
    InitListColumns(&list, 1002);
    // Four items make two columns, each a title followed by its width.
    ASSERT_EQ(list.columnCount(), 2);
    EXPECT_EQ(list.headerItem()->text(0), u"Имя"_s);
    EXPECT_EQ(list.headerItem()->text(1), u"Значение"_s);
    EXPECT_EQ(list.columnWidth(0), 120);
    EXPECT_EQ(list.columnWidth(1), 80);
    EXPECT_EQ(list.headerItem()->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);

    QTreeWidget other;
    // Three items leave the second title without a width, which is reported by an exception.
    EXPECT_THROW(InitListColumns(&other, 1003), std::invalid_argument);
}
