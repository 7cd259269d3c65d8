// One QApplication for the test program, on the offscreen platform unless
// the environment names another.

#include "qt_environment.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "frontend/desktop/termination_signals.h"

namespace veyrune::desktop {

namespace {

std::function<void(int)> termination_handler;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    BlockTerminationSignals();
    application_ = std::make_unique<QApplication>(argc_, argv_);
    signals_ = std::make_unique<TerminationSignals>([](int signal_number) {
      if (termination_handler) {
        termination_handler(signal_number);
      } else {
        std::_Exit(128 + signal_number);
      }
    });
  }
  void TearDown() override {
    signals_.reset();
    application_.reset();
  }

 private:
  int argc_ = 1;
  char name_[14] = "tests_desktop";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<TerminationSignals> signals_;
};

[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void SetTerminationSignalHandler(std::function<void(int)> handler) { termination_handler = std::move(handler); }

}  // namespace veyrune::desktop
