// First-instance lock, user name and id, environment expansion, XDG folders.
#include "PlatformTestSupport.h"
#include "platform/sys/System.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace plat;

namespace {

// Sets an environment variable for the length of a scope, or removes it when the value is null,
// and puts the former state back on destruction. The name is kept as a bare pointer, so it must
// outlive the object; the string literals passed here do.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvScope()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    // An unset variable and an empty one both read back as an empty byte array, so this flag
    // decides between restoring and removing.
    bool m_had;
    QByteArray m_old;
};

}  // namespace

TEST(InstanceLock, FirstStaysFalseWhileAnyHolderRuns)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("GisVeltaMutex");

    Process first;
    ASSERT_TRUE(plattest::StartChild(first, {QStringLiteral("lock"), dir.path(), name}));
    // The child prints this line after its Acquire has returned, so from here on it holds the
    // lock.
    ASSERT_EQ(plattest::ReadLine(first), "first=1");

    // A second holder in this process is not first.
    InstanceLock second;
    ASSERT_TRUE(second.Acquire(name, dir.path())) << second.ErrorText().toStdString();
    EXPECT_FALSE(second.IsFirst());
    EXPECT_EQ(second.Path(), dir.path() + u'/' + name);

    // The first one ends; a third still sees the second running.
    first.CloseStdin();
    // The child keeps the lock until its stdin ends. Waiting for its exit makes sure it is gone
    // before the third one starts.
    ASSERT_EQ(first.Wait(20000), WaitResult::Exited);
    Process third;
    ASSERT_TRUE(plattest::StartChild(third, {QStringLiteral("lock"), dir.path(), name}));
    // The second holder was not first itself, yet its presence alone keeps a newcomer from being
    // first.
    EXPECT_EQ(plattest::ReadLine(third), "first=0");
    third.CloseStdin();
    ASSERT_EQ(third.Wait(20000), WaitResult::Exited);

    // Nobody holds it any more: the next one is first again.
    second.Release();
    InstanceLock again;
    ASSERT_TRUE(again.Acquire(name, dir.path()));
    EXPECT_TRUE(again.IsFirst());
}

TEST(InstanceLock, ManyStartersAtOnceGiveOneFirst)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("GisVeltaMutex");
    Process p[6];
    for (Process& c : p)
        ASSERT_TRUE(plattest::StartChild(c, {QStringLiteral("lock"), dir.path(), name}));
    int firsts = 0;
    // The children that have answered still hold the lock, because their stdin stays open until
    // the next loop. Closing it here would let a late starter find the lock free and report first
    // as well.
    for (Process& c : p)
        firsts += plattest::ReadLine(c) == "first=1";
    EXPECT_EQ(firsts, 1);
    for (Process& c : p) {
        c.CloseStdin();
        EXPECT_EQ(c.Wait(20000), WaitResult::Exited);
    }
}

TEST(System, UserNameAndId)
{
    EXPECT_EQ(GetUserId(), uint32_t(getuid()));
    EXPECT_FALSE(GetUserName().isEmpty());
}

TEST(System, EnvironmentExpansionIsPlainText)
{
    EnvScope a("PLAT_TEST_A", "/data/gis");
    EnvScope b("PLAT_TEST_CMD", "$(rm -rf /)");
    EnvScope u("PLAT_TEST_UNSET", nullptr);
    // Known names are replaced in all three notations, and text that names no set variable stays
    // as written. Braces mark where a name ends: "${PLAT_TEST_A}maps" becomes "/data/gismaps",
    // while in "$PLAT_TEST_A/maps" the slash ends the name.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"%PLAT_TEST_A%\\Gis Velta", u"/data/gis\\Gis Velta"},
        {u"$PLAT_TEST_A/maps", u"/data/gis/maps"},
        {u"${PLAT_TEST_A}maps", u"/data/gismaps"},
        {u"%PLAT_TEST_UNSET%/x", u"%PLAT_TEST_UNSET%/x"},
        {u"$PLAT_TEST_UNSET/x", u"$PLAT_TEST_UNSET/x"},
        {u"${PLAT_TEST_UNSET", u"${PLAT_TEST_UNSET"},
        {u"100% sure", u"100% sure"},
        {u"%%", u"%%"},
        {u"$", u"$"},
        {u"$1abc", u"$1abc"},
        {u"$(whoami) `id` ~", u"$(whoami) `id` ~"},
        {u"%PLAT_TEST_CMD%", u"$(rm -rf /)"},  // a value is never expanded again
        {u"%PLAT_TEST_A%%PLAT_TEST_A%", u"/data/gis/data/gis"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandEnvironmentStrings(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}

TEST(System, XdgFolders)
{
    EnvScope home("HOME", "/home/tester");
    {
        EnvScope d("XDG_DATA_HOME", nullptr);
        // A relative path counts as not set, so the default below HOME is expected.
        EnvScope c("XDG_CONFIG_HOME", "relative/ignored");
        EnvScope r("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(GetXdgDataHome(), QStringLiteral("/home/tester/.local/share/"));
        EXPECT_EQ(GetXdgConfigHome(), QStringLiteral("/home/tester/.config/"));
        // The runtime folder has no default below HOME, so the result is empty when the variable
        // is missing.
        EXPECT_EQ(GetXdgRuntimeDir(), QString());
    }
    {
        EnvScope d("XDG_DATA_HOME", "/xdg/data");
        // This value already ends in a slash and the data one does not; both results must end in
        // exactly one.
        EnvScope c("XDG_CONFIG_HOME", "/xdg/config/");
        EnvScope r("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(GetXdgDataHome(), QStringLiteral("/xdg/data/"));
        EXPECT_EQ(GetXdgConfigHome(), QStringLiteral("/xdg/config/"));
        EXPECT_EQ(GetXdgRuntimeDir(), QStringLiteral("/run/user/1000/"));
    }
}
