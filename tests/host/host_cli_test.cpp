// nerlo-host's command line: mistakes get one line and a non-zero exit, and a
// missing plug-in or export is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nerlo/platform.h"
#include "nerlo/version.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using nerlo::test::RunProgram;

// NERLO_BIN_DIR has to be a macro for a string literal: the two literals are joined at compile
// time, giving the full path of the built program.
const std::string kHost = NERLO_BIN_DIR "/nerlo-host";

// Each row holds one mistake. Numeric rows sit just outside the range (0, 65536, width 32, kind 8)
// or end in a stray letter, as 80x does. The row with demo and only --ws-port 9100 expects the
// ports to clash, so it relies on demo using 9100 for TCP when no --tcp-port is given. The
// password row expects a message that does not repeat the value.
TEST(HostCliTest, OptionMistakesGetOneLineAndExitCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        // Without the program prefix and the newline, which the loop adds.
        std::string err;
    } cases[] = {
        {{}, "no command given (see --help)"},
        {{"serve"}, "unknown command 'serve' (see --help)"},
        {{"echo"}, "echo needs exactly one of --ws-port N and --tcp-port N (see --help)"},
        {{"echo", "--ws-port", "1", "--tcp-port", "2"},
         "echo needs exactly one of --ws-port N and --tcp-port N (see --help)"},
        {{"echo", "--ws-port", "0"}, "--ws-port takes a number from 1 to 65535, not '0'"},
        {{"echo", "--tcp-port", "65536"}, "--tcp-port takes a number from 1 to 65535, not '65536'"},
        {{"echo", "--ws-port", "80x"}, "--ws-port takes a number from 1 to 65535, not '80x'"},
        {{"echo", "--ws-port"}, "--ws-port needs a value"},
        {{"echo", "--tcp-port", "9100", "--width", "32"}, "--width takes a number from 1 to 31, not '32'"},
        {{"echo", "--ws-port", "9000", "--bogus"}, "unknown option '--bogus' (see --help)"},
        {{"echo", "--ws-port", "9000", "--bind", "localhost"},
         "--bind takes an IPv4 address such as 127.0.0.1 or 0.0.0.0, not 'localhost'"},
        {{"demo", "--bind", "127.0.0.256"},
         "--bind takes an IPv4 address such as 127.0.0.1 or 0.0.0.0, not '127.0.0.256'"},
        {{"demo", "--ws-port", "-1"}, "--ws-port takes a number from 1 to 65535, not '-1'"},
        {{"demo", "--ws-port", "9100"}, "--ws-port and --tcp-port must differ"},
        {{"demo", "--log-level", "verbose"}, "--log-level takes DEBUG, INFO, WARN, ERROR or FATAL, not 'verbose'"},
        {{"demo", "--log-dir", ""}, "--log-dir needs a folder"},
        {{"demo", "--db", "sqlite"},
         "--db takes mysql, oracle, db2, tibero, sqlserver, postgresql, mariadb, access or 0 to 7, not 'sqlite'"},
        {{"sql", "SELECT 1"}, "sql needs --db KIND (see --help)"},
        {{"sql", "--db", "postgresql"}, "no SQL statement given (see --help)"},
        {{"sql", "--db", "8", "SELECT 1"},
         "--db takes mysql, oracle, db2, tibero, sqlserver, postgresql, mariadb, access or 0 to 7, not '8'"},
        {{"sql", "--db", "postgresql", "--db-password", "secret", "SELECT 1"},
         "the password is never taken from the command line; put it in $NERLO_DB_PASSWORD (or name another "
         "variable with --db-password-env)"},
        {{"sql", "--db", "mariadb", "--db-port", "x", "SELECT 1"}, "--db-port takes a number from 1 to 65535, not 'x'"},
    };
    for (const Case& c : cases) {
        // The program path comes first, as argv[0]; the case's arguments follow it.
        std::vector<std::string> argv{kHost};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = RunProgram(argv);
        // Exit code 2 stands for a mistake on the command line. A valid command that fails later,
        // such as on a missing plug-in, gives 1 in the tests below.
        EXPECT_EQ(result.exitCode, 2) << c.err;
        // The whole stream is compared, so a second line or a usage text after the message would
        // fail the case.
        EXPECT_EQ(result.err, "nerlo-host: " + c.err + "\n");
        EXPECT_EQ(result.out, "");
    }
}

// An old name still reaches the same check as the new one. The values are invalid on purpose, so
// the run ends with an error and no server is left running.
TEST(HostCliTest, EchoTakesTheOldOptionNamesWithANote) {
    struct Case {
        std::vector<std::string> args;
        // The complete stderr text here, prefixes and newlines included, because two lines are
        // expected: first the note about the new name, then the error, which quotes the name as it
        // was typed.
        std::string err;
    } cases[] = {
        {{"echo", "--ws", "0"},
         "nerlo-host: --ws is now --ws-port (the old name still works)\n"
         "nerlo-host: --ws takes a number from 1 to 65535, not '0'\n"},
        {{"echo", "--tcp", "x"},
         "nerlo-host: --tcp is now --tcp-port (the old name still works)\n"
         "nerlo-host: --tcp takes a number from 1 to 65535, not 'x'\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kHost};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = RunProgram(argv);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(HostCliTest, EveryCommandHasHelp) {
    struct Case {
        std::vector<std::string> args;
        // Only the beginning of the help text, so options can be added to the help without
        // touching this table.
        std::string usage;
    } cases[] = {
        {{"--help"}, "usage: nerlo-host [--plugin-dir DIR] COMMAND"},
        {{"demo", "--help"}, "usage: nerlo-host demo"},
        {{"echo", "--help"}, "usage: nerlo-host echo"},
        {{"sql", "-h"}, "usage: nerlo-host sql"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kHost};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = RunProgram(argv);
        EXPECT_EQ(result.exitCode, 0);
        // rfind with position 0 can match only at the very start, which makes this a starts-with
        // test. A usage line further down gives npos and fails.
        EXPECT_EQ(result.out.rfind(c.usage, 0), 0u) << result.out;
        // Help that was asked for goes to stdout with exit code 0, unlike the mistakes above,
        // which write to stderr.
        EXPECT_EQ(result.err, "");
    }
}

TEST(HostCliTest, BothProgramsPrintTheirVersionForEitherSpelling) {
    EXPECT_EQ(np_GetVersion(), NERLO_VERSION_NUMBER);  // the runtime beside the program is this build's
    for (const char* program : {"nerlo-host", "nerlo-logcat"})
        for (const char* option : {"-V", "--version"}) {
            auto result = RunProgram({std::string(NERLO_BIN_DIR "/") + program, option});
            EXPECT_EQ(result.exitCode, 0);
            // The literals around NERLO_VERSION_STRING join into one, so the output must be the
            // program name, a space, the version and a newline, with nothing else.
            EXPECT_EQ(result.out, std::string(program) + " " NERLO_VERSION_STRING "\n") << option;
            EXPECT_EQ(result.err, "");
        }
}

// A copy of the host in a folder of its own, with the platform runtime and
// whatever plug-ins the test puts into its lib/.
class HostCopyTest : public ::testing::Test {
  protected:
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // get the same folder name, so whatever is there is removed before the folders are made.
    void SetUp() override {
        top_ = fs::temp_directory_path() / ("nerlo-host-copy-" + std::to_string(::getpid()));
        fs::remove_all(top_);
        fs::create_directories(top_ / "bin");
        fs::create_directories(top_ / "lib");
        fs::copy_file(kHost, top_ / "bin" / "nerlo-host");
        // With the runtime in place, plug-ins are all that this lib folder lacks, and each test
        // decides which of them to add.
        fs::copy_file(fs::path(NERLO_LIB_DIR) / "libNerloPlatform.so.1", top_ / "lib" / "libNerloPlatform.so.1");
    }
    void TearDown() override { fs::remove_all(top_); }

    // Starts the copy by its full path, not kHost, so the expected messages name plug-ins in the
    // copy's own lib folder.
    nerlo::test::ProgramResult RunCopy(const std::vector<std::string>& args) {
        std::vector<std::string> argv{(top_ / "bin" / "nerlo-host").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }

    fs::path top_;
};

TEST_F(HostCopyTest, AMissingPlugInIsNamed) {
    auto result = RunCopy({"echo", "--tcp-port", "9100"});
    // The command line is valid but the run cannot go on, hence 1 and not 2.
    EXPECT_EQ(result.exitCode, 1);
    std::string lib = (top_ / "lib" / "libNerloTcpServer.so.1").string();
    // Only the part up to the colon and space is compared; the reason that follows is left open
    // because its wording belongs to the system's loader.
    EXPECT_EQ(result.err.rfind("nerlo-host: cannot load plug-in " + lib + ": ", 0), 0u) << result.err;
}

// Covers the option alone, the variable alone and both at once; in the last case the option wins,
// since the message must name plugins and not elsewhere.
TEST_F(HostCopyTest, ThePlugInFolderCanBeChosen) {
    // This folder is not created. The load fails in all three cases, and the path in the error
    // shows which folder was searched.
    const std::string chosen = (top_ / "plugins").string();
    const std::string expected = "nerlo-host: cannot load plug-in " + chosen + "/libNerloTcpServer.so.1: ";
    struct Case {
        std::vector<std::string> args;
        const char* environment;  // NERLO_PLUGIN_DIR, or null for unset
    } cases[] = {
        {{"--plugin-dir", chosen, "echo", "--tcp-port", "9100"}, nullptr},
        {{"echo", "--tcp-port", "9100"}, "plugins"},
        {{"--plugin-dir", chosen, "echo", "--tcp-port", "9100"}, "elsewhere"},
    };
    for (const Case& c : cases) {
        // Running through env with -u drops a NERLO_PLUGIN_DIR inherited from the caller, so a
        // null environment really means unset.
        std::vector<std::string> argv{"env", "-u", "NERLO_PLUGIN_DIR"};
        // Assignments must stand before the program in env's arguments. The second case becomes:
        // env -u NERLO_PLUGIN_DIR NERLO_PLUGIN_DIR=<top>/plugins <top>/bin/nerlo-host echo
        // --tcp-port 9100.
        if (c.environment) argv.push_back(std::string("NERLO_PLUGIN_DIR=") + (top_ / c.environment).string());
        argv.push_back((top_ / "bin" / "nerlo-host").string());
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = RunProgram(argv);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    }
}

TEST_F(HostCopyTest, APlugInWithoutItsExportsIsNamed) {
    fs::copy_file(NERLO_EMPTY_PLUGIN, top_ / "lib" / "libNerloWebSocketServer.so.1");
    fs::copy_file(NERLO_EMPTY_PLUGIN, top_ / "lib" / "libNerloDatabase.so.1");
    auto ws = RunCopy({"echo", "--ws-port", "9000"});
    EXPECT_EQ(ws.exitCode, 1);
    // The full line can be compared here because it holds no loader text. The TCP plug-in is
    // absent too, yet goes unmentioned: echo asks only for the one its option needs.
    EXPECT_EQ(ws.err, "nerlo-host: plug-in " + (top_ / "lib" / "libNerloWebSocketServer.so.1").string() +
                          " has no export nws_InitNerloWebSockSvr\n");
    // No database server is needed, as the run stops at the plug-in before any connection.
    auto db = RunCopy({"sql", "--db", "postgresql", "SELECT 1"});
    EXPECT_EQ(db.exitCode, 1);
    EXPECT_EQ(db.err, "nerlo-host: plug-in " + (top_ / "lib" / "libNerloDatabase.so.1").string() +
                          " has no export ndb_InitNerloDBInterface\n");
}

}  // namespace
