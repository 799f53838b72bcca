// Headless Chromium loads a local page whose script connects to the plug-in,
// sends a text and checks the echo; the page reports through the socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/websocket_server/echo_host.h"

namespace {

using namespace nerlo::test;

TEST(Browser, PageConnectsSendsAndReceivesTheEcho) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium")) << "run scripts/install-deps.sh";
    EchoHost host;
    host.Start(5000, u"TestSvr", u"INFO");
    const std::filesystem::path profile =
        std::filesystem::temp_directory_path() / ("nerlo-chromium-" + std::to_string(getpid()));
    std::vector<std::string> argv = {"/usr/bin/chromium", "--headless=new", "--disable-gpu", "--no-first-run",
                                     "--user-data-dir=" + profile.string()};
    if (geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium refuses to sandbox as root
    argv.push_back("file://" + std::string(NERLO_E2E_DIR) + "/ws_page.html?port=" + std::to_string(host.Port()));

    bool reported = false;
    {
        ChildProcess browser(argv);
        reported = PumpUntil(
            [&] {
                browser.Poll();
                return std::ranges::any_of(host.Events(), [](const HostEvent& e) {
                    return e.message == WM_NWS_RECV_DATA && e.text.starts_with(u"browser:");
                });
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(reported) << browser.Output();
    }
    std::filesystem::remove_all(profile);
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CONNECTED), 1u);
    EXPECT_EQ(host.Last(WM_NWS_RECV_DATA)->text, u"browser:OK");
}

}  // namespace
