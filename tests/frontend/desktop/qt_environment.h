#pragma once

#include <functional>

namespace veyrune::desktop {

// SIGINT and SIGTERM in the test program are taken as the desktop program
// takes them: blocked before the QApplication and any thread exist, read on
// the test's thread through TerminationSignals. Unless a test takes them
// (an empty handler gives them back), they end the test program at once.
void SetTerminationSignalHandler(std::function<void(int signal_number)> handler);

}  // namespace veyrune::desktop
