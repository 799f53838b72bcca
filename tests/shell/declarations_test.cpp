// shell/js/nerlo.d.ts and nerlo.js held against the export lists the shell is
// built from: every export declared once with the page's arguments and the
// result kind of its C declaration, and nothing declared or called that no
// library exports.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/bridge/exports.h"

namespace nerlo::shell {
namespace {

// A file that cannot be opened gives an empty string, not an error, so the tests assert that they
// got something before they compare. The folder comes from the build as a macro.
std::string ReadFile(const std::string& name) {
    std::ifstream in(std::string(NERLO_SHELL_JS_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The body of interface name in the declarations.
std::string InterfaceBody(const std::string& declarations, const std::string& name) {
    // The text must match exactly, with one space before the brace. An interface with an extends
    // clause is not found and gives an empty body.
    const size_t start = declarations.find("interface " + name + " {");
    if (start == std::string::npos) return {};
    // The body ends at the first closing brace in column 0, so indented braces inside it do no
    // harm. Without such a brace the count is too large and substr stops at the end of the text.
    return declarations.substr(start, declarations.find("\n}", start) - start);
}

struct Declared {
    std::vector<std::string> parameterTypes;
    std::string result;
};

// Every method of the body: "name(p: T, q: U): R;", parameters across lines.
std::map<std::string, Declared> Methods(const std::string& body) {
    std::map<std::string, Declared> methods;
    const std::regex method(R"(\n\s+(\w+)\(([^)]*)\):\s*([^;]+);)");
    const std::regex parameter(R"(\w+:\s*([\w |]+))");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), method); it != std::sregex_iterator(); ++it) {
        Declared declared;
        // A named copy, because the regex iterators below point into the string and it has to
        // outlive the loop.
        const std::string parameters = (*it)[2];
        for (auto p = std::sregex_iterator(parameters.begin(), parameters.end(), parameter);
             p != std::sregex_iterator(); ++p) {
            std::string type = (*p)[1];
            // The type pattern allows spaces, for unions such as "string | null", and so may also
            // take trailing ones. For "number " the last other character is at 5, and erasing from
            // 6 leaves "number".
            type.erase(type.find_last_not_of(' ') + 1);
            declared.parameterTypes.push_back(type);
        }
        declared.result = (*it)[3];
        methods[(*it)[1]] = declared;
    }
    return methods;
}

// Handles and integers are both plain numbers to a page. A Window would get "number" too, so the
// caller has to leave it out first.
std::string ExpectedType(ArgKind kind) {
    return kind == ArgKind::Text ? "NerloText" : "number";
}

// Who owns a returned text makes no difference to the page, so both text kinds share one type.
// With no default case, a compiler that checks switches can point out a new kind.
std::string ExpectedResult(ResultKind kind) {
    switch (kind) {
        case ResultKind::OwnedText:
        case ResultKind::LibraryText:
            return "string | null";
        case ResultKind::Void:
            return "void";
        case ResultKind::NewHandle:
        case ResultKind::Integer:
            break;
    }
    return "number";
}

TEST(DeclarationsTest, EveryExportIsDeclaredWithItsArgumentsAndResult) {
    const auto declared = Methods(InterfaceBody(ReadFile("nerlo.d.ts"), "NerloExports"));
    ASSERT_FALSE(declared.empty()) << "no NerloExports interface in nerlo.d.ts";
    std::set<std::string> exports;
    for (const ExportInfo& info : kExports) {
        const std::string name(info.name);
        exports.insert(name);
        const auto found = declared.find(name);
        if (found == declared.end()) {
            ADD_FAILURE() << name << " is not declared";
            continue;
        }
        std::vector<std::string> expected;
        // The window is no argument of the page's, so it is not declared. The others keep their
        // order, and comparing the vectors checks their number and types together.
        for (size_t i = 0; i < info.argCount; ++i)
            if (info.args[i] != ArgKind::Window) expected.push_back(ExpectedType(info.args[i]));
        EXPECT_EQ(found->second.parameterTypes, expected) << name;
        EXPECT_EQ(found->second.result, ExpectedResult(info.result)) << name;
    }
    // The opposite direction: a declaration left behind after its export was removed or renamed is
    // reported here.
    for (const auto& [name, unused] : declared) EXPECT_TRUE(exports.contains(name)) << name << " is no export";
}

TEST(DeclarationsTest, NerloJsCallsOnlyExportsThatExist) {
    const std::string module = ReadFile("nerlo.js");
    ASSERT_FALSE(module.empty());
    std::set<std::string> exports;
    for (const ExportInfo& info : kExports) exports.insert(std::string(info.name));
    std::vector<std::string> called;
    // Quoted export names: 'ndb_Connect', api().nws_InitNerloWebSockSvr( ...
    const std::regex named(R"(\b(n(?:ws|ts|db)_\w+))");
    // The script is searched as text and not run, so names in its comments count as calls too.
    for (auto it = std::sregex_iterator(module.begin(), module.end(), named); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (name != "nws_" && name != "nts_") called.push_back(name);
    }
    // The short names each server library gives serverCalls, under both prefixes.
    const std::regex list(R"(for \(const name of \[([^\]]+)\]\))");
    std::smatch names;
    // Only the first loop of this form is used. ASSERT stops the test when there is none, as
    // names[1] would then be empty and the short names would go unchecked.
    ASSERT_TRUE(std::regex_search(module, names, list)) << "serverCalls' list of names";
    const std::string shortNames = names[1];
    const std::regex quoted(R"('(\w+)')");
    for (auto it = std::sregex_iterator(shortNames.begin(), shortNames.end(), quoted); it != std::sregex_iterator();
         ++it) {
        // A listed 'GetData' stands for nws_GetData and nts_GetData, so a short name must exist in
        // both server libraries.
        called.push_back("nws_" + std::string((*it)[1]));
        called.push_back("nts_" + std::string((*it)[1]));
    }
    const std::regex serverCalls(R"(serverCalls\('(n\w\w_)', '(\w+)', '(\w+)'\))");
    for (auto it = std::sregex_iterator(module.begin(), module.end(), serverCalls); it != std::sregex_iterator();
         ++it) {
        // The prefix is joined to each of the two names: serverCalls('nws_', 'A', 'B') adds nws_A
        // and nws_B.
        called.push_back(std::string((*it)[1]) + std::string((*it)[2]));
        called.push_back(std::string((*it)[1]) + std::string((*it)[3]));
    }
    // Guards against patterns that no longer fit the script: with nothing collected, the loop
    // below would pass without checking anything. Repeated names count each time.
    EXPECT_GT(called.size(), 30u);
    for (const auto& name : called) EXPECT_TRUE(exports.contains(name)) << "nerlo.js calls " << name;
}

}  // namespace
}  // namespace nerlo::shell
