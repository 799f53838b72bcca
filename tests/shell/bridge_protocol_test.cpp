// What decides whether a document gets the bridge, and how the shell decodes
// what a web process sends: both face a page's input, so their refusals matter.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/bridge/exports.h"
#include "shell/bridge/page_access.h"
#include "shell/bridge/wire.h"
#include "tests/support/temp_dir.h"

namespace nerlo::shell {
namespace {

TEST(PageAccessTest, AdmitsOnlyFilesUnderTheFolderAndGivenOrigins) {
    // The folder is given without a trailing slash and the second origin in mixed case, so the
    // cases below also cover the folder's boundary (chat against chat-evil) and an origin whose
    // spelling differs from the URI's.
    const PageAccess access("/srv/pages/chat", {"http://127.0.0.1:8000", "HTTPS://Example.org"});
    struct Case {
        const char* uri;
        bool admitted;
    } cases[] = {
        {"file:///srv/pages/chat/index.html", true},
        {"file:///srv/pages/chat/index.html?ws=9000#top", true},
        {"file:///srv/pages/chat/sub/page.html", true},
        {"file:///srv/pages/chat/../sql/index.html", false},      // leaves the folder
        {"file:///srv/pages/chat/%2e%2e/sql/index.html", false},  // the same, escaped
        {"file:///srv/pages/chat-evil/index.html", false},        // a sibling sharing the prefix
        {"file:///srv/pages/chat", false},                        // the folder itself
        {"file:///etc/passwd", false},
        {"http://127.0.0.1:8000/page.html", true},
        {"http://127.0.0.1:8001/page.html", false},  // another port is another origin
        {"http://127.0.0.1/page.html", false},
        {"https://example.org/x", true},  // scheme and host compare without case
        {"http://example.org/x", false},
        {"https://example.org.evil.net/x", false},
        {"about:blank", false},
        {"", false},
        {"not a uri", false},
    };
    // EXPECT keeps the loop going after a mismatch, so one run names every URI that is judged
    // wrongly.
    for (const auto& c : cases) EXPECT_EQ(access.Allows(c.uri), c.admitted) << c.uri;
}

TEST(PageAccessTest, ASymbolicLinkOutOfTheFolderLeadsOutOfIt) {
    const test::TempDir root;
    namespace fs = std::filesystem;
    // Only directories and links are created. The pages asked for below do not exist, so the
    // answer must not depend on the file being there.
    fs::create_directories(fs::path(root.Path()) / "start" / "inner");
    fs::create_directories(fs::path(root.Path()) / "outside");
    // A relative link target is resolved from the directory that holds the link: "../outside" in
    // start leads to the outside folder beside start, and "inner" leads to start/inner.
    fs::create_directory_symlink("../outside", fs::path(root.Path()) / "start" / "link");
    fs::create_directory_symlink("inner", fs::path(root.Path()) / "start" / "alias");
    // The folder itself named through a link is the same folder.
    fs::create_directory_symlink("start", fs::path(root.Path()) / "start-link");
    // The URIs below say /start in both rounds. In the second round access is granted through
    // /start-link, so the two spellings must come out as the same folder.
    for (const char* folder : {"/start", "/start-link"}) {
        const PageAccess access(root.Path() + folder, {});
        const std::string uri = "file://" + root.Path() + "/start/";
        EXPECT_TRUE(access.Allows(uri + "index.html")) << folder;
        EXPECT_TRUE(access.Allows(uri + "alias/page.html")) << folder;  // a link that stays inside
        EXPECT_FALSE(access.Allows(uri + "link/evil.html")) << folder;
        // Order matters here: removing "link/.." as text first gives start/outside/evil.html,
        // which looks inside. Following the link first goes to outside, then up to the root, then
        // into outside again, which is not under start.
        EXPECT_FALSE(access.Allows(uri + "link/../outside/evil.html")) << folder;  // start/outside, read as text
    }
}

// An empty folder must mean no folder. Taken as a path prefix it would match every file,
// "/index.html" included, while the origins have to go on working without it.
TEST(PageAccessTest, WithoutAFolderNoFileIsAdmitted) {
    const PageAccess access("", {"http://127.0.0.1:8000"});
    EXPECT_FALSE(access.Allows("file:///index.html"));
    EXPECT_TRUE(access.Allows("http://127.0.0.1:8000/"));
}

// An unknown name is recorded as a failure and gives index 0, so the caller goes on with the first
// export and its later checks may fail as well. FAIL() cannot stand here because it returns
// without a value.
size_t IndexOf(std::string_view name) {
    for (size_t i = 0; i < kExportCount; ++i)
        if (kExports[i].name == name) return i;
    ADD_FAILURE() << name;
    return 0;
}

// Drops the four bytes ahead of the payload, so a test can hand the rest to DecodeRequest without
// going through NextFrame. A frame shorter than that makes substr throw.
std::string Payload(const std::string& frame) {
    return frame.substr(4);
}

TEST(WireTest, TheExportTableDescribesTheDeclarations) {
    // The sum is 54. Adding or removing an export means changing its term here too.
    EXPECT_EQ(kExportCount, 17u + 16u + 21u);
    const ExportInfo& init = kExports[IndexOf("nts_InitNerloTcpSvr")];
    EXPECT_TRUE(init.isInit);
    EXPECT_EQ(init.args[1], ArgKind::Window);
    EXPECT_EQ(init.PageArgCount(), 11u);
    EXPECT_EQ(init.result, ResultKind::NewHandle);
    EXPECT_EQ(kExports[IndexOf("nws_GetData")].result, ResultKind::OwnedText);
    EXPECT_EQ(kExports[IndexOf("ndb_GetFieldValue")].result, ResultKind::LibraryText);
    EXPECT_EQ(kExports[IndexOf("ndb_Disconnect")].result, ResultKind::Void);
    EXPECT_TRUE(kExports[IndexOf("ndb_Destroy")].isDestroy);
    const ExportInfo& send = kExports[IndexOf("nws_SendDataByKey")];
    EXPECT_EQ(send.args[0], ArgKind::Handle);
    EXPECT_EQ(send.args[1], ArgKind::Integer);
    EXPECT_EQ(send.args[2], ArgKind::Text);
}

TEST(WireTest, ACallDecodesWithItsTextsUnitForUnit) {
    // Neither surrogate has its partner, so a conversion to UTF-8 and back could not keep them.
    // The comparison at the end therefore fails if the text is converted on the way instead of
    // copied.
    const std::u16string text = u"\xD800\x0041\xDC00";  // lone surrogates around an A
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Call)
        .U16(static_cast<uint16_t>(IndexOf("nws_SendData")))
        .Int(3)
        .Null()
        .Int(-1)
        .Text(text)
        .Finish();
    std::string_view payload;
    size_t consumed = 0;
    // ASSERT, since the rest reads payload. It is a view that owns no bytes, so frame has to stay
    // unchanged until the request is decoded.
    ASSERT_EQ(wire::NextFrame(frame, payload, consumed), wire::FrameStatus::Complete);
    EXPECT_EQ(consumed, frame.size());
    const auto request = wire::DecodeRequest(payload);
    ASSERT_TRUE(request);
    // The export's index, written with U16, is not one of the values: 3, null, -1 and the text
    // make four.
    ASSERT_EQ(request->values.size(), 4u);
    EXPECT_EQ(request->values[0].integer, 3);
    EXPECT_EQ(request->values[1].kind, wire::Value::Kind::Null);
    EXPECT_EQ(request->values[2].integer, -1);
    EXPECT_EQ(request->values[3].text, text);
}

TEST(WireTest, MalformedRequestsAreRefused) {
    const auto getData = static_cast<uint16_t>(IndexOf("nws_GetData"));
    // Builds the payload of one Call whose contents the case's own lambda writes. The framing is
    // complete and then removed, so a refusal comes from DecodeRequest and not from a broken
    // frame.
    auto call = [&](auto fill) {
        std::string frame;
        wire::FrameWriter writer(frame, wire::Op::Call);
        fill(writer);
        writer.Finish();
        return Payload(frame);
    };
    // The well-formed request from which the bad ones differ; it must decode, or the refusals
    // below would prove nothing. Two cases are cut from its end, by 1 byte and by 11, the latter
    // to put another tag in place of the KEY text, so a change to that text means counting again.
    const std::string good = call([&](wire::FrameWriter& w) { w.U16(getData).Int(1).Text(u"KEY"); });
    ASSERT_TRUE(wire::DecodeRequest(good));
    struct Case {
        const char* what;
        std::string payload;
    } cases[] = {
        {"nothing", ""},
        {"unknown operation", std::string(1, '\x7f')},
        {"unknown export", call([&](wire::FrameWriter& w) { w.U16(static_cast<uint16_t>(kExportCount)).Int(1); })},
        {"an argument missing", call([&](wire::FrameWriter& w) { w.U16(getData).Int(1); })},
        {"an argument too many", call([&](wire::FrameWriter& w) { w.U16(getData).Int(1).Text(u"K").Int(2); })},
        {"a text for the handle", call([&](wire::FrameWriter& w) { w.U16(getData).Text(u"1").Text(u"K"); })},
        {"a null handle value", call([&](wire::FrameWriter& w) { w.U16(getData).Null().Text(u"K"); })},
        {"an integer for the text", call([&](wire::FrameWriter& w) { w.U16(getData).Int(1).Int(2); })},
        {"a text longer than the frame", good.substr(0, good.size() - 1)},
        {"an unknown value tag", good.substr(0, good.size() - 11) + '\x09'},
        {"a bad exit",
         [] {
             // The text reads as a number, but an exit needs an integer value, as the Int(7) of
             // the next test shows.
             std::string f;
             wire::FrameWriter(f, wire::Op::Exit).Text(u"0").Finish();
             return Payload(f);
         }()},
    };
    for (const auto& c : cases) EXPECT_FALSE(wire::DecodeRequest(c.payload)) << c.what;
}

TEST(WireTest, FramesAreCutAtTheirLength) {
    std::string stream;
    wire::FrameWriter(stream, wire::Op::Exit).Int(7).Finish();
    // Taken before the second frame is appended to the same string, so this is the length of the
    // first frame alone.
    const size_t first = stream.size();
    wire::FrameWriter(stream, wire::Op::Console).Int(0).Text(u"line").Finish();
    std::string_view payload;
    size_t consumed = 0;
    // Tries every shorter prefix, from no bytes to one byte less than the frame, including those
    // that end before the payload starts.
    for (size_t cut = 0; cut < first; ++cut)
        EXPECT_EQ(wire::NextFrame(std::string_view(stream).substr(0, cut), payload, consumed),
                  wire::FrameStatus::Incomplete);
    ASSERT_EQ(wire::NextFrame(stream, payload, consumed), wire::FrameStatus::Complete);
    // Only the first frame is taken although a second one follows. The count covers the whole
    // frame, with the bytes ahead of its payload, so a reader can drop that many and find the next
    // frame.
    EXPECT_EQ(consumed, first);
    EXPECT_EQ(wire::DecodeRequest(payload)->values[0].integer, 7);
    // As an unsigned length these four bytes mean billions in either byte order. The answer has to
    // be TooLarge at once, not Incomplete, or a reader would go on collecting bytes for such a
    // frame.
    const std::string huge = std::string("\xff\xff\xff\x7f", 4) + "x";
    EXPECT_EQ(wire::NextFrame(huge, payload, consumed), wire::FrameStatus::TooLarge);
}

}  // namespace
}  // namespace nerlo::shell
