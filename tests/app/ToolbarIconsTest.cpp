// The pictures of the toolbar buttons and the status bar switches: the icon theme's for the
// standard actions, our own SVG pictures for the rest, one of a kind per button.
#include "AppTestSupport.h"
#include "app/AppResources.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QToolBar>
#include <set>

using namespace apptest;
using namespace Qt::StringLiterals;

namespace {

QImage imageOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal)
{
    return icon.pixmap(QSize(24, 24), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels a picture paints (not transparent).
int painted(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

bool hasColour(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) > 0 && (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))) return true;
        }
    return false;
}

QByteArray bytesOf(const QImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

}  // namespace

TEST_F(AppTest, ToolbarButtonsShowTheThemeOrOurOwnPictures)
{
    ASSERT_TRUE(velta::InstallIconTheme()) << "the icon theme " << velta::kIconTheme << " is not installed";
    EXPECT_EQ(QIcon::themeName(), QString::fromLatin1(velta::kIconTheme));
    CMainFrame* frame = start();
    int buttons = 0, themed = 0;
    std::set<QByteArray> seen;
    for (QToolBar* bar : frame->findChildren<QToolBar*>()) {
        const int id = bar->objectName().toInt();
        if (id != CMainFrame::IDW_MAIN_TOOLBAR && id != CMainFrame::IDW_MAP_TOOLBAR) continue;
        for (QAction* a : bar->actions()) {
            const uint32_t cmd = a->data().toUInt();
            if (a->isSeparator() || cmd == 0) continue;
            SCOPED_TRACE(cmd);
            ++buttons;
            const QIcon icon = velta::CommandIcon(cmd);
            ASSERT_FALSE(icon.isNull());
            const QString theme = velta::CommandThemeIconName(cmd);
            if (!theme.isEmpty()) {
                // The theme has every standard action of the toolbars.
                EXPECT_TRUE(QIcon::hasThemeIcon(theme)) << theme.toStdString();
                EXPECT_EQ(icon.name(), theme);
                ++themed;
            } else {
                EXPECT_EQ(icon.name(), velta::CommandOwnIcon(cmd).name());
                EXPECT_TRUE(icon.name().startsWith(u":/icons/"_s)) << icon.name().toStdString();
                EXPECT_TRUE(hasColour(imageOf(icon))) << "a picture, not a grey letter";
            }
            // The button shows that picture, greyed when disabled.
            const QImage shown = imageOf(a->icon());
            EXPECT_EQ(shown, imageOf(icon));
            EXPECT_GT(painted(shown), 20);
            EXPECT_NE(imageOf(a->icon(), QIcon::Disabled), shown);
            EXPECT_TRUE(seen.insert(bytesOf(shown)).second) << "two buttons look the same";
        }
    }
    size_t expected = 0;
    for (uint32_t toolbar : {uint32_t(velta::IDR_MAINTOOLBAR), uint32_t(velta::IDR_MAPTOOLBAR)})
        for (uint32_t cmd : velta::ToolbarButtons(toolbar)) expected += cmd != 0;
    EXPECT_EQ(size_t(buttons), expected);
    // Open, save, the clipboard, print, undo, redo; pan, select, properties, clear selection.
    EXPECT_EQ(themed, 12);
    EXPECT_TRUE(velta::CommandIcon(1).isNull()) << "a command without a picture";
}

// Our own pictures stand in for every standard action the theme might lack, and the status bar
// switches show theirs, grey when off.
TEST(ToolbarIcons, OwnPicturesOfEveryCommandAndSwitch)
{
    std::set<QByteArray> seen;
    for (uint32_t toolbar : {uint32_t(velta::IDR_MAINTOOLBAR), uint32_t(velta::IDR_MAPTOOLBAR)})
        for (uint32_t cmd : velta::ToolbarButtons(toolbar)) {
            if (cmd == 0) continue;
            SCOPED_TRACE(cmd);
            const QIcon own = velta::CommandOwnIcon(cmd);
            ASSERT_FALSE(own.isNull());
            const QImage image = imageOf(own);
            EXPECT_GT(painted(image), 20);
            EXPECT_LT(painted(image), 24 * 24 - 40) << "a picture leaves room around it";
            EXPECT_TRUE(seen.insert(bytesOf(image)).second) << "two commands look the same";
            // Drawn at the size asked for.
            EXPECT_EQ(own.pixmap(QSize(48, 48), 1.0).size(), QSize(48, 48));
        }
    const std::pair<uint32_t, uint32_t> switches[] = {{5034, 5042}, {5035, 5043}, {5036, 5044}, {5037, 5045},
                                                      {5038, 5046}, {5039, 5047}, {5041, 5048}, {5074, 5075}};
    for (const auto& [on, off] : switches) {
        SCOPED_TRACE(on);
        const QImage onImage = velta::Icon(on).pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage offImage = velta::Icon(off).pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_GT(painted(onImage), 10);
        EXPECT_EQ(painted(offImage), painted(onImage));
        EXPECT_FALSE(hasColour(offImage));
        EXPECT_TRUE(seen.insert(bytesOf(onImage)).second);
    }
}
