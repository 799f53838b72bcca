// Pumping this thread's platform loop from a test.
#pragma once

#include <chrono>
#include <functional>

namespace nerlo::test {

// Pumps until done() holds or `limit` passed (a safety limit for a hung peer,
// not a timing assertion; long, as real clients and browsers start up
// slowly); done().
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Dispatches everything that is ready now: pumps until a round dispatches
// nothing (data a client has sent is ready once its send returned, loopback
// being synchronous).
void PumpReady();

}  // namespace nerlo::test
