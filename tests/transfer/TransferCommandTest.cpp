#include "transfer/TransferCommand.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace velda {
namespace {

const QDate kMarch5{2024, 3, 5};

// --- the texts sent to the servers -----------------------------------------------------------------

TEST(StoredFileName, DateThenCodeWithSlashesTurnedIntoDashes) {
    EXPECT_EQ(StoredFileName(kMarch5, QStringLiteral("GB/T-12")), QStringLiteral("20240305GB-T-12.dwg"));
    EXPECT_EQ(StoredFileName(kMarch5, QStringLiteral("A-1")), QStringLiteral("20240305A-1.dwg"));
    EXPECT_EQ(StoredFileName(kMarch5, QStringLiteral("/A//B/")), QStringLiteral("20240305-A--B-.dwg"));
}

TEST(StoredFileName, PadsMonthAndDayAndKeepsEveryOtherCharacter) {
    EXPECT_EQ(StoredFileName(QDate(2024, 1, 2), QStringLiteral("x")), QStringLiteral("20240102x.dwg"));
    EXPECT_EQ(StoredFileName(kMarch5, QStringLiteral("a b#%\\零件.1")), QStringLiteral("20240305a b#%\\零件.1.dwg"));
}

TEST(VolumeUrl, JoinsAccountPasswordAndAddressWithoutBlanks) {
    EXPECT_EQ(VolumeUrl(QStringLiteral("pw"), QStringLiteral("10.0.0.5")), QStringLiteral("ftp://velda:pw@10.0.0.5"));
    EXPECT_EQ(VolumeUrl(QString(), QStringLiteral("srv")), QStringLiteral("ftp://velda:@srv"));
    EXPECT_EQ(VolumeUrl(QStringLiteral("a:b@c"), QStringLiteral("127.0.0.1:2121")),
              QStringLiteral("ftp://velda:a:b@c@127.0.0.1:2121"));
}

TEST(CommandTexts, MatchTheStorageLayoutCharacterForCharacter) {
    const QString stored = StoredFileName(kMarch5, QStringLiteral("A-1"));
    EXPECT_EQ(RemotePath(QStringLiteral("V1"), stored), QStringLiteral("Volume/V1/20240305A-1.dwg"));
    EXPECT_EQ(PutCommand(QStringLiteral("D:\\work\\A-1.dwg"), QStringLiteral("V1"), stored),
              QStringLiteral("put \"D:\\work\\A-1.dwg\" Volume/V1/20240305A-1.dwg"));
    EXPECT_EQ(GetCommand(QStringLiteral("Volume/V1/20240305A-1.dwg"), QStringLiteral("D:\\out\\A-1.dwg")),
              QStringLiteral("get Volume/V1/20240305A-1.dwg \"D:\\out\\A-1.dwg\""));
    EXPECT_EQ(DeleteCommand(QStringLiteral("Volume/V1/20240305A-1.dwg")),
              QStringLiteral("delete Volume/V1/20240305A-1.dwg"));
    EXPECT_EQ(MkdirCommand(QStringLiteral("V1")), QStringLiteral("mkdir volume/V1/"));
    EXPECT_EQ(RmdirCommand(QStringLiteral("V1")), QStringLiteral("rmdir volume/V1/"));
}

TEST(CommandTexts, QuoteLocalPathsOnlyAndKeepBlanksAsTyped) {
    EXPECT_EQ(PutCommand(QStringLiteral("/home/u/my drawings/A 1.dwg"), QStringLiteral("V 1"),
                         QStringLiteral("20240305A 1.dwg")),
              QStringLiteral("put \"/home/u/my drawings/A 1.dwg\" Volume/V 1/20240305A 1.dwg"));
    EXPECT_EQ(MkdirCommand(QStringLiteral("V1 ")), QStringLiteral("mkdir volume/V1 /"));
    EXPECT_EQ(RmdirCommand(QStringLiteral(" V1")), QStringLiteral("rmdir volume/ V1/"));
}

// --- reading command texts back ----------------------------------------------------------------------

TEST(ParseCommand, ReadsBackEveryFormWithBlanksInBothPaths) {
    const QString local = QStringLiteral("/home/u/my drawings/A 1.dwg");
    const QString remote = QStringLiteral("Volume/V 1/20240305A 1.dwg");

    auto put = ParseCommand(PutCommand(local, QStringLiteral("V 1"), QStringLiteral("20240305A 1.dwg")));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->verb, TransferVerb::Put);
    EXPECT_EQ(put->localPath, local);
    EXPECT_EQ(put->remotePath, remote);

    auto get = ParseCommand(GetCommand(remote, local));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->verb, TransferVerb::Get);
    EXPECT_EQ(get->localPath, local);
    EXPECT_EQ(get->remotePath, remote);

    auto del = ParseCommand(DeleteCommand(remote));
    ASSERT_TRUE(del);
    EXPECT_EQ(del->verb, TransferVerb::Delete);
    EXPECT_EQ(del->remotePath, remote);
    EXPECT_TRUE(del->localPath.isEmpty());

    auto mkdir = ParseCommand(MkdirCommand(QStringLiteral("V1 ")));
    ASSERT_TRUE(mkdir);
    EXPECT_EQ(mkdir->verb, TransferVerb::Mkdir);
    EXPECT_EQ(mkdir->remotePath, QStringLiteral("volume/V1 /"));

    auto rmdir = ParseCommand(RmdirCommand(QStringLiteral("V1")));
    ASSERT_TRUE(rmdir);
    EXPECT_EQ(rmdir->verb, TransferVerb::Rmdir);
    EXPECT_EQ(rmdir->remotePath, QStringLiteral("volume/V1/"));
}

TEST(ParseCommand, RemoteNamesMayHoldQuotesAndQuoteBlankPairs) {
    // Codes are free text, so a stored name may hold what looks like the end of a local path.
    const QString remote = QStringLiteral("Volume/V1/20240305A\" B \"C.dwg");
    auto put = ParseCommand(
        PutCommand(QStringLiteral("/tmp/a.dwg"), QStringLiteral("V1"), QStringLiteral("20240305A\" B \"C.dwg")));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->localPath, QStringLiteral("/tmp/a.dwg"));
    EXPECT_EQ(put->remotePath, remote);

    auto get = ParseCommand(GetCommand(remote, QStringLiteral("/tmp/out dir/a.dwg")));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->remotePath, remote);
    EXPECT_EQ(get->localPath, QStringLiteral("/tmp/out dir/a.dwg"));
}

TEST(ParseCommand, RefusesTextsOutsideTheFiveForms) {
    const QStringList bad{
        QString(),
        QStringLiteral("put"),
        QStringLiteral("put /tmp/a.dwg Volume/V1/a.dwg"),       // local path not quoted
        QStringLiteral("put \"/tmp/a.dwg\""),                   // no remote path
        QStringLiteral("put \"/tmp/a.dwg\" "),                  // empty remote path
        QStringLiteral("put \"\" Volume/V1/a.dwg"),             // empty local path
        QStringLiteral("put \"/tmp/a.dwg Volume/V1/a.dwg"),     // local path never closed
        QStringLiteral("get Volume/V1/a.dwg /tmp/a.dwg"),       // local path not quoted
        QStringLiteral("get \"/tmp/a.dwg\""),                   // no remote path
        QStringLiteral("get Volume/V1/a.dwg \"/tmp/a.dwg\" x"), // text after the local path
        QStringLiteral("delete "),
        QStringLiteral("mkdir"),
        QStringLiteral("PUT \"/tmp/a.dwg\" Volume/V1/a.dwg"),
        QStringLiteral("copy a b"),
    };
    for (const QString& text : bad) {
        QString error;
        EXPECT_FALSE(ParseCommand(text, &error)) << text.toStdString();
        EXPECT_FALSE(error.isEmpty()) << text.toStdString();
    }
}

// --- volume URLs -------------------------------------------------------------------------------------

TEST(ParseVolumeUrl, SplitsCredentialsAtTheLastAtAndTheFirstColon) {
    auto address = ParseVolumeUrl(VolumeUrl(QStringLiteral("p:w@x@"), QStringLiteral("127.0.0.1:2121")));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->user, QStringLiteral("velda"));
    EXPECT_EQ(address->password, QStringLiteral("p:w@x@"));
    EXPECT_EQ(address->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(address->port, 2121);
    EXPECT_EQ(address->display(), QStringLiteral("127.0.0.1:2121"));
}

TEST(ParseVolumeUrl, AddressWithoutPortUsesTheFtpPortAndIsShownAsStored) {
    auto address = ParseVolumeUrl(VolumeUrl(QString(), QStringLiteral("10.0.0.5")));
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->password.isEmpty());
    EXPECT_EQ(address->port, 21);
    EXPECT_FALSE(address->explicitPort);
    EXPECT_EQ(address->display(), QStringLiteral("10.0.0.5"));

    auto v6 = ParseVolumeUrl(QStringLiteral("ftp://velda:x@[::1]:2121"));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, QStringLiteral("::1"));
    EXPECT_EQ(v6->port, 2121);
    EXPECT_EQ(v6->display(), QStringLiteral("[::1]:2121"));

    auto blanks = ParseVolumeUrl(VolumeUrl(QStringLiteral("x"), QStringLiteral(" srv ")));
    ASSERT_TRUE(blanks);
    EXPECT_EQ(blanks->host, QStringLiteral("srv"));
}

TEST(ParseVolumeUrl, RefusesMalformedUrlsWithoutRepeatingThePassword) {
    const QString secret = QStringLiteral("Secret9");
    const QStringList bad{
        QStringLiteral("http://velda:Secret9@host"),
        QStringLiteral("ftp://velda:Secret9"),
        QStringLiteral("ftp://velda:Secret9@"),
        QStringLiteral("ftp://:Secret9@host"),
        QStringLiteral("ftp://velda:Secret9@host:0"),
        QStringLiteral("ftp://velda:Secret9@host:65536"),
        QStringLiteral("ftp://velda:Secret9@host:21x"),
        QStringLiteral("ftp://velda:Secret9@host:"),
        QStringLiteral("ftp://velda:Secret9@host/Volume"),
        QStringLiteral("ftp://velda:Secret9@[::1"),
    };
    for (const QString& url : bad) {
        QString error;
        EXPECT_FALSE(ParseVolumeUrl(url, &error)) << url.toStdString();
        EXPECT_FALSE(error.isEmpty()) << url.toStdString();
        EXPECT_FALSE(error.contains(secret)) << error.toStdString();
    }
}

// --- remote paths as the server is addressed -------------------------------------------------------------

TEST(CanonicalRemotePath, FolderAndFileCommandsAddressTheSameTopFolder) {
    EXPECT_EQ(CanonicalRemotePath(QStringLiteral("volume/V1/")), QStringLiteral("Volume/V1"));
    EXPECT_EQ(CanonicalRemotePath(QStringLiteral("Volume/V1/a.dwg")), QStringLiteral("Volume/V1/a.dwg"));
    EXPECT_EQ(CanonicalRemotePath(QStringLiteral("VOLUME/V1")), QStringLiteral("Volume/V1"));
}

TEST(CanonicalRemotePath, LeavesEverythingElseAlone) {
    EXPECT_EQ(CanonicalRemotePath(QStringLiteral("Volume/volume/x")), QStringLiteral("Volume/volume/x"));
    EXPECT_EQ(CanonicalRemotePath(QStringLiteral("volumes/V1")), QStringLiteral("volumes/V1"));
    EXPECT_EQ(CanonicalRemotePath(QStringLiteral("Volume/V1 /a b#%.dwg")), QStringLiteral("Volume/V1 /a b#%.dwg"));
}

TEST(CanonicalRemotePath, RefusesPathsThatCouldLeaveTheVolumeOrInjectCommands) {
    const QStringList bad{QString(),
                          QStringLiteral("/"),
                          QStringLiteral("Volume//a.dwg"),
                          QStringLiteral("/Volume/a.dwg"),
                          QStringLiteral("Volume/../etc"),
                          QStringLiteral("Volume/./a"),
                          QStringLiteral("Volume/a.dwg\r\nDELE b"),
                          QStringLiteral("Volume/a\tb")};
    for (const QString& path : bad) {
        QString error;
        EXPECT_FALSE(CanonicalRemoteSegments(path, &error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(CanonicalRemotePath(path).isEmpty());
    }
}

} // namespace
} // namespace velda
