/*
 * Turns a server event into one line of text and writes it to stdout, in a colour picked by the
 * event's type. Text and colour are chosen by two separate visits of the variant, so either can
 * change without the other. Whether to colour is settled once, at construction, and only read
 * afterwards. Each line is flushed as soon as it is written, so it shows at once even when stdout
 * is a pipe or a file.
 */
#include "host/commands/event_printer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/commands/terminal_text.h"
#include "platform/text/utf.h"

namespace nerlo::host {
namespace {

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kCyan = "\x1b[36m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGrey = "\x1b[90m";
constexpr const char* kReset = "\x1b[0m";

// Merges several lambdas into one callable, so that overload resolution picks the branch for the
// type the variant holds.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the bases from the lambdas, whose types cannot be written out by hand.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A plain lambda wins over the generic one on an equal match, so red is left for SocketError and
// UnexpectedMessage. An alternative added to ServerEvent would turn red too, without a compile
// error.
const char* Colour(const ServerEvent& event) {
    return std::visit(
        Overloaded{[](const SessionConnected&) { return kGreen; }, [](const SessionClosed&) { return kYellow; },
                   [](const DataReceived&) { return kCyan; }, [](const auto&) { return kRed; }},
        event);
}

std::string Key(const SessionInfo& s) {
    return " key " + std::to_string(s.socketKey);
}

}  // namespace

std::string PeerLabel(const SessionInfo& session) {
    return std::string(session.service == Service::WebSocket ? "ws " : "tcp ") + Utf16ToUtf8(session.remoteIpAddr) +
           ":" + std::to_string(session.remotePortNo);
}

namespace {

// NO_COLOR turns colour off when it is set to anything but the empty text.
bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    // getenv gives null for an unset variable, so the pointer is tested before its first character
    // is read.
    return isatty(STDOUT_FILENO) && !(noColour && *noColour);
}

}  // namespace

EventPrinter::EventPrinter() : colour_(ColourWanted()) {}

// Unlike Colour this has no generic branch, so a new alternative in ServerEvent does not compile
// until it gets its own line. The leading words are padded to 13 characters to line up the fields
// after them.
std::string EventPrinter::Describe(const ServerEvent& event) {
    return std::visit(
        Overloaded{[](const SessionConnected& e) {
                       return "connected    " + PeerLabel(e.session) + Key(e.session) + " sessions " +
                              std::to_string(e.sessionCount);
                   },
                   [](const SessionClosed& e) {
                       return "closed       " + PeerLabel(e.session) + Key(e.session) + " sessions " +
                              std::to_string(e.sessionCount);
                   },
                   [](const DataReceived& e) {
                       return "data         " + PeerLabel(e.session) + Key(e.session) + " length " +
                              std::to_string(e.dataLength) + " data key " + Utf16ToUtf8(e.dataKey);
                   },
                   [](const SocketError& e) {
                       // The word tcp is fixed because DecodeServerEvent builds a SocketError from
                       // the TCP message alone.
                       return "socket error tcp " + Utf16ToUtf8(e.serverName) + " code " + std::to_string(e.errorCode) +
                              " " + Utf16ToUtf8(e.errorText) + " sessions " + std::to_string(e.sessionCount);
                   },
                   [](const UnexpectedMessage& e) {
                       return "unexpected   message " + std::to_string(e.message) + " size " + std::to_string(e.size);
                   }},
        event);
}

void EventPrinter::Print(const ServerEvent& event) const {
    if (colour_)
        std::cout << Colour(event) << Describe(event) << kReset << '\n';
    else
        std::cout << Describe(event) << '\n';
    std::cout.flush();
}

void EventPrinter::Note(const std::string& text) const {
    if (colour_)
        std::cout << kGrey << TerminalText(text) << kReset << '\n';
    else
        std::cout << TerminalText(text) << '\n';
    std::cout.flush();
}

}  // namespace nerlo::host
