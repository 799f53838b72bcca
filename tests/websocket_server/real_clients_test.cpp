// Real client libraries against the plug-in: node `ws` (pinned in tests/e2e)
// and Debian's python3 `websockets`, each scenario echoed by the test host.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/websocket_server/echo_host.h"

namespace {

using namespace nerlo::test;

// Runs external client programs against an echo host living in the test process, one program run
// per scenario. RunScenario starts the host, passes its port and the scenario name to the client,
// and pumps messages while the client works. It then judges both sides: the client's exit code and
// output, and the host's event counts. The two suites differ only in the command and in their
// scenario lists.
const std::string kClientsDir = NERLO_E2E_DIR;

struct Scenario {
    const char* name;
    size_t closedEvents;  // closed events the host sees for the scenario's sessions
};

// The scenario in test output: its name and the sessions it opens.
void PrintTo(const Scenario& scenario, std::ostream* os) {
    *os << scenario.name << ", " << scenario.closedEvents << (scenario.closedEvents == 1 ? " session" : " sessions");
}

// Common base, so that both suites take a Scenario as parameter while keeping separate names and
// lists.
class RealClient : public ::testing::TestWithParam<Scenario> {};

void RunScenario(const std::vector<std::string>& command, const Scenario& scenario) {
    EchoHost host;
    host.Start(5000, u"TestSvr", u"INFO");  // hex dumps of megabytes would only slow this down
    std::vector<std::string> argv = command;
    // The scripts receive the port first and the scenario name second.
    argv.push_back(std::to_string(host.Port()));
    argv.push_back(scenario.name);
    const ProgramResult result = RunProgramWhilePumping(argv);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("OK"), std::string::npos) << result.out;
    // Closed events can arrive after the client has exited, so the host is pumped until enough
    // have come. Pumping a little longer lets a surplus event show up, which the exact comparison
    // then catches.
    ASSERT_TRUE(PumpUntil([&] { return host.Count(WM_NWS_SESSION_CLOSED) >= scenario.closedEvents; }));
    np_PumpMessages(20);
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CLOSED), scenario.closedEvents);
    EXPECT_EQ(host.Count(WM_NWS_SESSION_CONNECTED), scenario.closedEvents);
    EXPECT_EQ(nws_GetSessionCount(host.Server()), 0);
}

class NodeWs : public RealClient {};
TEST_P(NodeWs, Scenario) {
    // Stops with a hint when the package is not installed, before any host is started.
    ASSERT_TRUE(std::filesystem::exists(kClientsDir + "/node_modules/ws")) << "run scripts/install-deps.sh";
    RunScenario({"node", kClientsDir + "/ws_client.js"}, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Clients, NodeWs,
                         ::testing::Values(Scenario{"echo", 1}, Scenario{"fragments", 1}, Scenario{"ping", 1},
                                           Scenario{"close-client", 1}, Scenario{"close-server", 1},
                                           Scenario{"close-by-key", 1}, Scenario{"many", 40}),
                         [](const auto& info) {
                             // Test names in GoogleTest may not contain dashes: "close-by-key"
                             // becomes "closebykey".
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

class PythonWebsockets : public RealClient {};
TEST_P(PythonWebsockets, Scenario) {
    RunScenario({"/usr/bin/python3", kClientsDir + "/py_client.py"}, GetParam());
}
// Five scenarios run here; "close-by-key" and "many", with its 40 sessions, run with node alone.
INSTANTIATE_TEST_SUITE_P(Clients, PythonWebsockets,
                         ::testing::Values(Scenario{"echo", 1}, Scenario{"fragments", 1}, Scenario{"ping", 1},
                                           Scenario{"close-client", 1}, Scenario{"close-server", 1}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
