// nerlo-host: the reference host of the Nerlo plug-ins.
#include <malloc.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "host/commands/commands.h"
#include "nerlo/platform.h"
#include "nerlo/version.h"

namespace {

constexpr const char* kUsage =
    "usage: nerlo-host [--plugin-dir DIR] COMMAND [options]   (nerlo-host COMMAND --help for its options)\n"
    "Loads the Nerlo plug-ins from the library folder beside this program, or from DIR\n"
    "(--plugin-dir, or the environment variable NERLO_PLUGIN_DIR).\n"
    "  demo   chat bridge: WebSocket (9000) and TCP (9100) clients see each other's messages\n"
    "  echo   sends every received message back (--ws-port N or --tcp-port N)\n"
    "  sql    connects to a database and prints the results of SQL statements\n"
    "  --plugin-dir DIR   load the plug-ins from DIR (before the command)\n"
    "  -V, --version      print the version\n"
    "  -h, --help         print this help (nerlo-host COMMAND --help: the command's)\n";

// The program's version, and the runtime's when the one loaded is another.
void PrintVersion() {
    std::printf("nerlo-host %s", NERLO_VERSION_STRING);
    const int runtime = np_GetVersion();
    if (runtime != NERLO_VERSION_NUMBER)
        std::printf(" (runtime libNerloPlatform %d.%d.%d)", runtime / 10000, runtime / 100 % 100, runtime % 100);
    std::printf("\n");
}

// Every received message lives in a block from the C allocator and reaches the
// host as a counted string; both are freed once the message is answered. With
// glibc's defaults, large messages from many connections make the heap give its
// top back to the system and fault it in again for every message (echo at
// 50 connections x 64 KiB lost about a third of its rate to that). The host
// keeps up to 64 MiB of freed heap for reuse and serves blocks up to 32 MiB from it.
void KeepFreedMemoryForReuse() {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nerlo::host;
    // The driver manager converts text for 8-bit drivers by the process locale; under
    // the C locale it keeps only the low byte of each character, without an error.
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);  // a peer or a pipe that vanished is reported by the write, not by a signal
    std::signal(SIGXFSZ, SIG_IGN);  // a log at the file-size limit fails its write (EFBIG); the host serves on
    KeepFreedMemoryForReuse();
    try {
        Arguments args(argc, argv, 1);
        if (args.Done()) throw UsageError("no command given (see --help)");
        std::string command = args.Take();
        if (command == "--plugin-dir") {
            std::string folder = args.Value(command);
            if (folder.empty()) throw UsageError("--plugin-dir needs a folder");
            ::setenv("NERLO_PLUGIN_DIR", folder.c_str(), 1);  // what the loader reads
            if (args.Done()) throw UsageError("no command given (see --help)");
            command = args.Take();
        }
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (command == "--version" || command == "-V") {
            PrintVersion();
            return 0;
        }
        if (command == "demo") return RunDemo(args);
        if (command == "echo") return RunEcho(args);
        if (command == "sql") return RunSql(args);
        throw UsageError("unknown command '" + command + "' (see --help)");
    } catch (const UsageError& error) {
        std::cerr << "nerlo-host: " << error.what() << '\n';
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "nerlo-host: " << error.what() << '\n';
        return 1;
    }
}
