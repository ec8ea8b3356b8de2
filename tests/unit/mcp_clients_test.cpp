/*
 * Checks what McpClients makes from the path of a bridge program: setup texts and install links,
 * the entry it merges into a client's JSON configuration, and a ZIP bundle with a manifest. Many
 * results are compared as whole texts or bytes, so a change of key order, indentation or escaping
 * fails here. The file tests work in temporary folders and wait for each call with await. The
 * bundle is also read back by unzip and python3, so both must be installed. Tests that depend on
 * environment variables set them through EnvOverride, which restores them when the test ends.
 */
#include "mcp/mcp_clients.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// The backslashes and the space exercise every kind of escaping: one backslash becomes two in JSON
// and then %5C%5C in the VS Code link, while the space becomes %20 there and calls for quotes on
// the command line.
const QString windowsBridge = QStringLiteral("C:\\Program Files\\Brisklane\\brisklane-mcp.exe");

// Sets an environment variable for the life of the object and puts the old value back afterwards.
class EnvOverride {
public:
    // The old value is read in the initializer list, before the body changes the variable. Unset
    // is kept apart from empty by nullopt. Only the pointer to the name is stored, so the name
    // must outlive the object, as a string literal does.
    EnvOverride(const char* name, std::optional<QByteArray> value)
        : _name(name)
        , _old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        set(value);
    }
    // Restores the state found at construction whatever happened in between, so a test may also
    // change the variable directly while the object lives.
    ~EnvOverride() { set(_old); }

private:
    // No value means that the variable is removed, not that it is set to an empty text.
    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(_name, *value);
        else
            qunsetenv(_name);
    }
    const char* _name;
    std::optional<QByteArray> _old;
};

// Holds standard output only; what a program writes to standard error is not kept.
struct ProcessRun {
    int exitCode;
    QByteArray out;
};

// Starts the program directly, without a shell, so arguments need no quoting and wildcards reach
// the program unexpanded.
ProcessRun run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // ADD_FAILURE marks the test as failed but lets it go on; the fatal ASSERT macros cannot be
    // used in a function that returns a value.
    if (!process.waitForFinished(30000))
        ADD_FAILURE() << program.toStdString() << " did not finish";
    // A crashed program has no meaningful exit code, so -1 stands in for it and can never pass a
    // check for 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput()};
}

} // namespace

TEST(McpClients, TextsAndInstallLinks) {
    // Cleared so that a value set on the machine running the tests cannot alter the expected
    // Cursor link.
    EnvOverride authority("BRISKLANE_CURSOR_DEEPLINK_AUTHORITY", std::nullopt);
    const McpClients clients(windowsBridge);
    // The actual texts are computed while the table is built, so all the methods have run before
    // the first comparison.
    struct Case {
        const char* name;
        QString actual;
        const char* expected;
    } cases[] = {
        {"stdio entries", clients.mcpServersJson(),
         "{\n  \"mcpServers\": {\n    \"brisklane\": {\n      \"command\": \"C:\\\\Program "
         "Files\\\\Brisklane\\\\brisklane-mcp.exe\",\n      \"args\": []\n    }\n  }\n}"},
        {"vscode entries", clients.vscodeJson(),
         "{\n  \"servers\": {\n    \"brisklane\": {\n      \"type\": \"stdio\",\n      \"command\": "
         "\"C:\\\\Program "
         "Files\\\\Brisklane\\\\brisklane-mcp.exe\",\n      \"args\": []\n    }\n  }\n}"},
        {"claude code", clients.claudeCodeCommand(),
         "claude mcp add --scope user brisklane -- \"C:\\Program Files\\Brisklane\\brisklane-mcp.exe\""},
        {"vscode link", clients.vscodeInstallUri(),
         "vscode:mcp/"
         "install?%7B%22name%22%3A%22brisklane%22%2C%22type%22%3A%22stdio%22%2C%22command%22%3A%22C%3A%"
         "5C%5CProgram%20Files%5C%5CBrisklane%5C%5Cbrisklane-mcp.exe%22%2C%22args%22%3A%5B%5D%7D"},
        {"vscode insiders link", clients.vscodeInstallUri(true),
         "vscode-insiders:mcp/"
         "install?%7B%22name%22%3A%22brisklane%22%2C%22type%22%3A%22stdio%22%2C%22command%22%3A%"
         "22C%3A%5C%5CProgram%20Files%5C%5CBrisklane%5C%5Cbrisklane-mcp.exe%22%2C%22args%22%3A%5B%5D%7D"},
        {"cursor link", clients.cursorInstallUri(),
         "cursor://anysphere.cursor-deeplink/mcp/install?name=brisklane&config="
         "eyJjb21tYW5kIjoiQzpcXFByb2dyYW0gRmlsZXNcXEJyaXNrbGFuZVxcYnJpc2tsYW5lLW1jcC5leGUiLCJhcmdzIjpbXX0="},
        {"bridge file name", clients.bridgeFileName(), "brisklane-mcp.exe"},
        {"posix bridge file name", McpClients(QStringLiteral("/opt/b/brisklane-mcp")).bridgeFileName(),
         "brisklane-mcp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual.toStdString(), c.expected);
    }
    // The Windows path does not exist where the tests run, which shows that the texts and links
    // are built without the bridge being there.
    EXPECT_FALSE(clients.bridgeExists());
}

TEST(McpClients, ManifestAndVersions) {
    // The one address must turn up twice in the manifest, as the author's url and as the homepage.
    EnvOverride site("BRISKLANE_VENDOR_WEB_SITE", QByteArray("https://vendor.test"));
    const McpClients clients(QStringLiteral("/opt/brisklane/brisklane-mcp"));
    // The raw strings need the delimiter j because the JSON itself contains a closing parenthesis
    // followed by a quote, as in "(asks for approval)", which would end a plain raw string.
    const char* const expected =
        R"j({"manifest_version":"0.2","name":"brisklane","display_name":"Brisklane","version":"1.1.0",)j"
        R"j("description":"Use your Brisklane SSH hosts from Claude. Commands that change anything ask for )j"
        R"j(approval in Brisklane first.","author":{"name":"Brisklane","url":"https://vendor.test"},)j"
        R"j("homepage":"https://vendor.test","server":{"type":"binary","entry_point":"server/brisklane-mcp",)j"
        R"j("mcp_config":{"command":"${__dirname}/server/brisklane-mcp","args":[]}},"tools":[)j"
        R"j({"name":"list_hosts","description":"List hosts that allow AI access"},)j"
        R"j({"name":"exec","description":"Run a command on a host (asks for approval)"},)j"
        R"j({"name":"read_file","description":"Read a file over SFTP"},)j"
        R"j({"name":"write_file","description":"Write a file over SFTP (asks for approval)"},)j"
        R"j({"name":"list_dir","description":"List a remote directory"},)j"
        R"j({"name":"system_info","description":"CPU, memory and disk of a host"},)j"
        R"j({"name":"list_terminals","description":"List open terminal tabs"},)j"
        R"j({"name":"terminal_read","description":"Read what a terminal tab shows"},)j"
        R"j({"name":"terminal_send","description":"Type into a terminal tab (asks for approval)"},)j"
        R"j({"name":"list_snippets","description":"List saved command snippets"}],)j"
        R"j("compatibility":{"platforms":["win32"]}})j";
    // dump() without an argument gives compact text on one line, so this comparison also fixes the
    // order of keys and tools.
    EXPECT_EQ(clients.mcpbManifest().dump(), expected);

    // Three leading numbers are kept and a suffix is dropped, so 2.10.3-beta.1 gives 2.10.3. Text
    // with only two numbers, a leading v or nothing at all falls back to 1.0.0.
    const std::pair<const char*, const char*> versions[] = {{"1.1.0", "1.1.0"},
                                                            {"2.10.3-beta.1", "2.10.3"},
                                                            {"1.2", "1.0.0"},
                                                            {"v1.2.3", "1.0.0"},
                                                            {"", "1.0.0"}};
    for (const auto& [app, manifest] : versions) {
        SCOPED_TRACE(app);
        EXPECT_EQ(McpClients::manifestVersion(QString::fromLatin1(app)).toStdString(), manifest);
    }
}

TEST(McpClients, ConfigPathsFollowTheProfileDirectory) {
    // Both variables are set at first, so the first check proves that USERPROFILE wins over HOME.
    EnvOverride profile("USERPROFILE", QByteArray("/profile"));
    EnvOverride home("HOME", QByteArray("/home/u"));
    EXPECT_EQ(McpClients::cursorConfigPath(), QStringLiteral("/profile/.cursor/mcp.json"));
    qunsetenv("USERPROFILE");
    EXPECT_EQ(McpClients::windsurfConfigPath(), QStringLiteral("/home/u/.codeium/windsurf/mcp_config.json"));
    qunsetenv("HOME");
    // With neither variable set, the path becomes relative to the current directory.
    EXPECT_EQ(McpClients::cursorConfigPath(), QStringLiteral("./.cursor/mcp.json"));
}

TEST(McpClients, MergeKeepsEverythingElseInOrder) {
    const McpClients clients(QStringLiteral("/opt/b/brisklane-mcp"));
    // The first merge of each row passes nullopt and the second passes this entry; equal files
    // prove that nullopt stands for the stdio entry.
    const Json stdio = clients.stdioEntry();
    const char* const onlyUs = R"({"mcpServers":{"brisklane":{"command":"/opt/b/brisklane-mcp","args":[]}}})";
    // A row with an empty byte array still has a value, so an empty file is written for it; only
    // nullopt leaves the file out.
    struct Case {
        const char* name;
        std::optional<QByteArray> before; // none: no file
        const char* key;
        const char* after;
    } cases[] = {
        {"missing file", std::nullopt, "mcpServers", onlyUs},
        {"empty file", QByteArray(""), "mcpServers", onlyUs},
        {"blank file", QByteArray(" \r\n\t \n"), "mcpServers", onlyUs},
        {"byte-order mark and blanks", QByteArray("\xEF\xBB\xBF \n"), "mcpServers", onlyUs},
        {"other servers and keys stay",
         QByteArray(R"({"mcpServers":{"other":{"command":"x"}},"theme":"dark"})"), "mcpServers",
         R"({"mcpServers":{"other":{"command":"x"},"brisklane":{"command":"/opt/b/brisklane-mcp","args":[]}},)"
         R"("theme":"dark"})"},
        {"old entry replaced in its place",
         QByteArray(R"({"mcpServers":{"a":1,"brisklane":{"old":true},"z":2}})"), "mcpServers",
         R"({"mcpServers":{"a":1,"brisklane":{"command":"/opt/b/brisklane-mcp","args":[]},"z":2}})"},
        {"servers value of another type", QByteArray(R"({"theme":"dark","mcpServers":"oops","x":[1]})"),
         "mcpServers",
         R"({"theme":"dark","mcpServers":{"brisklane":{"command":"/opt/b/brisklane-mcp","args":[]}},"x":[1]})"},
        {"key appended after others", QByteArray(R"({"inputs":[]})"), "servers",
         R"({"inputs":[],"servers":{"brisklane":{"command":"/opt/b/brisklane-mcp","args":[]}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // Several folders deep, so in the row without a file the merge has to create the folders
        // as well.
        const QString path = dir.filePath(QStringLiteral("a/b/.cursor/mcp.json"));
        if (c.before) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            writeFile(path, *c.before);
        }
        EXPECT_EQ(await(clients.mergeInto(path, std::nullopt, QString::fromLatin1(c.key))), path);
        const QByteArray once = readFile(path);
        // Compared as parsed JSON, so the rows can be written compactly; the layout is checked
        // after the loop.
        EXPECT_EQ(Json::parse(once.toStdString()), Json::parse(c.after));
        EXPECT_TRUE(once.endsWith("}\n"));
        await(clients.mergeInto(path, stdio, QString::fromLatin1(c.key)));
        // Byte for byte this time: replacing an entry with an equal one must not move keys or add
        // line breaks.
        EXPECT_EQ(readFile(path), once) << "merging twice must give the same file";
    }

    // The exact text: indented by two spaces, one final line break.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".vscode/mcp.json"));
    await(clients.mergeInto(path, clients.vscodeEntry(), QStringLiteral("servers")));
    // No file existed before, so the result must be the text offered for copying plus the final
    // line break.
    EXPECT_EQ(readFile(path), clients.vscodeJson().toUtf8() + "\n");
}

TEST(McpClients, MergeRefusesFilesThatAreNotJsonObjects) {
    const McpClients clients(QStringLiteral("/opt/b/brisklane-mcp"));
    // The first two are valid JSON of the wrong type, the third is cut off in the middle; the two
    // kinds get different messages.
    const std::pair<const char*, QByteArray> cases[] = {
        {"array", QByteArray(R"([{"mcpServers":{}}])")},
        {"number", QByteArray("42")},
        {"broken JSON holding a secret", QByteArray(R"({"mcpServers":{"x":{"env":{"KEY":"sekrit")")},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mcp.json"));
        writeFile(path, content);
        // A try block instead of EXPECT_THROW, because the message of the exception is examined
        // too.
        try {
            await(clients.mergeInto(path));
            ADD_FAILURE() << "merge succeeded";
        } catch (const McpConfigFormatError& error) {
            // Only the broken row starts with a brace, so the first byte tells which message to
            // expect.
            if (content.startsWith('{'))
                EXPECT_TRUE(error.message().startsWith(path + QStringLiteral(" is not valid JSON")))
                    << error.message().toStdString();
            else
                EXPECT_EQ(error.message(), path + QStringLiteral(" is not a JSON object"));
            // Configuration files can hold keys in env, so the message must not quote the content
            // it failed to parse.
            EXPECT_FALSE(error.message().contains(QStringLiteral("sekrit")));
        }
        // A refused merge leaves the user's file as it was and no temporary file beside it.
        EXPECT_EQ(readFile(path), content);
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
    }

    // A folder in the file's place cannot be replaced.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mcp.json"));
    // mkpath creates mcp.json as a folder as well, and the folder inside keeps it from being
    // empty.
    QDir().mkpath(path + QStringLiteral("/inside"));
    EXPECT_THROW(await(clients.mergeInto(path)), McpFileError);
}

TEST(McpClients, ZipLayoutByteForByte) {
    // The offset 42 in the end record is a local header of 30 bytes, a name of 5 and 7 bytes of
    // data; the directory's 51 bytes are a record of 46 plus the name. Comparing all bytes also
    // demands the same output on every run, so no current time may get in.
    const QByteArray zip = McpClients::buildZip({{QStringLiteral("a.txt"), QByteArray("hello")}});
    EXPECT_EQ(zip.toHex().toStdString(),
              // local header, name, deflated "hello"
              "504b03041400000808000000210086a61036070000000500000005000000612e747874cb48cdc9c90700"
              // central directory record, name
              "504b010214001400000808000000210086a610360700000005000000050000000000000000000000000000000000"
              "612e747874"
              // end record: one entry, directory of 51 bytes at offset 42
              "504b05060000000001000100330000002a0000000000");
}

TEST(McpClients, BundleOpensWithZipReaders) {
    QTemporaryDir dir;
    const QString bridge = dir.filePath(QStringLiteral("bin/brisklane-mcp.exe"));
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    QByteArray program(300 * 1024, '\0'); // part noise, part zeros: both compress differently
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    QRandomGenerator generator(7);
    for (qsizetype i = 0; i < program.size() / 2; ++i)
        program[i] = char(generator.bounded(256));
    writeFile(bridge, program);

    const McpClients clients(bridge);
    ASSERT_TRUE(clients.bridgeExists());
    // Neither out nor deeper exists yet; writeMcpb has to create them.
    const QString bundle = dir.filePath(QStringLiteral("out/deeper/Brisklane.mcpb"));
    EXPECT_EQ(await(clients.writeMcpb(bundle)), bundle);

    // The -t option makes unzip unpack each entry and check its checksum without writing files.
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), bundle}).exitCode, 0);
    // The -Z1 option lists bare names in directory order, so the manifest must come first.
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), bundle}).out,
              QByteArray("manifest.json\nserver/brisklane-mcp.exe\n"));
    // A second, independent reader: testzip() returns None when all checksums match, and a failed
    // assert gives a non-zero exit code. In the printed lines, 8 is the ZIP number for deflate.
    const ProcessRun python =
        run(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "assert z.testzip() is None\n"
                            "for i in z.infolist(): print(i.filename, i.file_size, i.compress_type)\n"),
             bundle});
    EXPECT_EQ(python.exitCode, 0);
    // Inside the bundle the manifest is indented by two spaces, unlike the compact text compared
    // in the manifest test.
    const QByteArray manifest = clients.mcpbManifest().dump(2).c_str();
    EXPECT_EQ(python.out, QStringLiteral("manifest.json %1 8\nserver/brisklane-mcp.exe %2 8\n")
                              .arg(manifest.size())
                              .arg(program.size())
                              .toUtf8());
    EXPECT_EQ(
        run(QStringLiteral("unzip"), {QStringLiteral("-p"), bundle, QStringLiteral("manifest.json")}).out,
        manifest);
    // The pattern is matched by unzip itself. All 307200 bytes must come back, the noise and the
    // zeros alike.
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-p"), bundle, QStringLiteral("server/*")}).out,
              program);
}

TEST(McpClients, BundleWithoutBridgeWritesNothing) {
    QTemporaryDir dir;
    const McpClients clients(dir.filePath(QStringLiteral("brisklane-mcp.exe")));
    EXPECT_FALSE(clients.bridgeExists());
    const QString bundle = dir.filePath(QStringLiteral("out/Brisklane.mcpb"));
    EXPECT_THROW(await(clients.writeMcpb(bundle)), McpFileError);
    // The failure must not leave a partial bundle at the target path.
    EXPECT_FALSE(QFile::exists(bundle));
}
