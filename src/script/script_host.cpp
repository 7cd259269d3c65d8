#include "script/script_host.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include <algorithm>
#include <charconv>

#include "script/compilation.h"
#include "script/declarations.h"
#include "server/log.h"
#include "world/world.h"

namespace veyrune::script {

namespace {

// The C++ stack of a run's thread. Script calls live on the executor's own
// stack, so the thread needs room only for the machine's loop and the host
// functions, the save and shutdown sequences included. The default of
// several megabytes would cost thousands of NPC runs gigabytes of address
// space and slower thread starts.
constexpr size_t kRunThreadStack = 512 * 1024;

// How late the kernel may end a run's pause so that it can wake several
// sleepers at once (the default is 50 microseconds). Thousands of NPC runs
// pausing 100 ms at a time cost markedly less CPU with it, and scripts
// written for a system timer ticking every 10 to 16 ms never relied on a
// finer one.
constexpr unsigned long kRunTimerSlackNs = 2'000'000;

// Threads whose run has ended and that wait for the next one: at most this
// many, for this long.
constexpr size_t kMaxIdleRunThreads = 64;
constexpr auto kIdleRunThreadKeep = std::chrono::seconds(2);

// Script frames of one run. Scripts recurse far less than this allows; the
// memory is reserved, and touched only as far as a run goes.
constexpr pascal::ExecutorLimits kRunLimits{1u << 17, 20000};

std::string DisplayName(std::string_view name, ScriptKind kind) {
  return std::string(name) + " (" + std::string(KindInfo(kind).word) + ")";
}

void* RunThreadMain(void* argument) {
  std::shared_ptr<ScriptRun> run;
  {
    std::unique_ptr<std::shared_ptr<ScriptRun>> holder(static_cast<std::shared_ptr<ScriptRun>*>(argument));
    run = std::move(*holder);
  }
  prctl(PR_SET_TIMERSLACK, kRunTimerSlackNs, 0, 0, 0);
  ScriptHost& host = run->host();
  host.RunThread(std::move(run));
  return nullptr;
}

}  // namespace

void ReturnEmpty(pascal::NativeCall& call) {
  pascal::ValueRef result = call.Result();
  if (!result.valid()) return;
  if (result.type()->IsOrdinal()) {
    result.SetInt(0);
  } else if (result.kind() == pascal::TypeKind::Float) {
    result.SetFloat(0);
  }
  // Strings, arrays and records were released to nil before the call.
}

void SplitSleep(uint32_t milliseconds, const std::function<bool()>& active,
                const std::function<bool(uint32_t)>& pause) {
  if (!active()) return;
  if (milliseconds < 1000) {
    pause(milliseconds);
    return;
  }
  for (uint32_t hundreds = milliseconds / 100; hundreds > 0; --hundreds) {
    if (!active() || !pause(100)) return;
  }
  if (milliseconds % 100 != 0 && active()) pause(milliseconds % 100);
}

// ---------------------------------------------------------------------------
// ScriptRun

ScriptRun::ScriptRun(ScriptHost& host, ScriptKind kind, std::shared_ptr<const ScriptCatalogues> catalogues,
                     const CompiledScript& script, ScriptParameters parameters, RunHooks hooks,
                     std::shared_ptr<const pascal::NativeTable> table, uint64_t generation)
    : host_(host),
      kind_(kind),
      catalogues_(std::move(catalogues)),
      script_(script),
      display_name_(DisplayName(script.name, kind)),
      parameters_(std::move(parameters)),
      hooks_(std::move(hooks)),
      table_(std::move(table)),
      generation_(generation) {}

void ScriptRun::Stop() {
  {
    std::lock_guard guard(lock_);
    stop_word_.store(1, std::memory_order_release);
    if (executor_ != nullptr) executor_->Stop();
  }
  syscall(SYS_futex, reinterpret_cast<int*>(&stop_word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void ScriptRun::Attach(pascal::Executor* executor) {
  std::lock_guard guard(lock_);
  executor_ = executor;
  if (executor_ != nullptr && stopped()) executor_->Stop();
}

bool ScriptRun::Pause(uint32_t milliseconds) {
  // A futex on the stop word: one system call per pause, as a plain sleep
  // costs, and the erase's stop wakes it at once. Thousands of NPC runs do
  // little else.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!stopped()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout{static_cast<time_t>(seconds.count()),
                     static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    syscall(SYS_futex, reinterpret_cast<int*>(&stop_word_), FUTEX_WAIT_PRIVATE, 0, &timeout, nullptr, 0);
  }
  return false;
}

// ---------------------------------------------------------------------------
// ScriptHost

ScriptHost::ScriptHost(ServerStates& states, World& world)
    : states_(states), world_(world), catalogues_(std::make_shared<const ScriptCatalogues>()) {
  HostBarrier::Prepare();
  BindBasicFunctions();
  BindHostLevelFunctions();
}

ScriptHost::~ScriptHost() {
  {
    std::lock_guard guard(watch_lock_);
    if (watch_.joinable()) {
      watch_.request_stop();
      watch_.join();
    }
  }
  StopRunsAndErase(nullptr);
  while (live_runs_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::unique_lock pool(pool_lock_);
  closing_ = true;
  for (IdleThread* idle : idle_) idle->wake.notify_one();
  pool_changed_.wait(pool, [this] { return run_threads_ == 0; });
}

void ScriptHost::SetServices(HostServices services) {
  std::lock_guard guard(services_lock_);
  services_ = std::move(services);
}

HostServices ScriptHost::services() const {
  std::lock_guard guard(services_lock_);
  return services_;
}

void ScriptHost::Bind(std::string_view name, RuledFunction function) {
  std::lock_guard guard(bindings_lock_);
  bindings_.push_back({std::string(name), std::move(function)});
  table_.reset();
  http_table_.reset();
}

bool ScriptHost::IsBound(std::string_view name) const {
  std::lock_guard guard(bindings_lock_);
  return std::any_of(bindings_.begin(), bindings_.end(),
                     [&](const Binding& binding) { return EqualsIgnoringCase(binding.name, name); });
}

std::shared_ptr<const pascal::NativeTable> ScriptHost::Table(ScriptKind kind) {
  const bool http = kind == ScriptKind::kHttp;
  std::lock_guard guard(bindings_lock_);
  std::shared_ptr<const pascal::NativeTable>& built = http ? http_table_ : table_;
  if (built) return built;
  auto table = std::make_shared<pascal::NativeTable>();
  for (const Binding& binding : bindings_) {
    if (binding.function.rules.http_runs_only && !http) continue;
    table->Add(binding.name, binding.function.function);
  }
  built = std::move(table);
  return built;
}

bool ScriptHost::CompileScripts(const std::filesystem::path& home) {
  auto catalogues = std::make_shared<ScriptCatalogues>();
  Table(ScriptKind::kMisc);
  Table(ScriptKind::kHttp);
  if (!CompileAllScripts(home, *catalogues)) return false;
  catalogues_.store(std::move(catalogues));
  return true;
}

bool ScriptHost::HasScript(ScriptKind kind, std::string_view name) const {
  return catalogues_.load()->Find(kind, name) != nullptr;
}

void ScriptHost::SeedRandom() {
  std::lock_guard guard(random_lock_);
  random_.seed(std::random_device{}());
}

int64_t ScriptHost::RandomUpTo(int64_t limit) {
  if (limit <= 0) return 0;
  std::lock_guard guard(random_lock_);
  return std::uniform_int_distribution<int64_t>(0, limit)(random_);
}

bool ScriptHost::StartNpcScripts() {
  auto catalogues = catalogues_.load();
  std::vector<std::string> missing;
  try {
    // The tables stay as they are for the whole loop; runs that reach for
    // them wait inside their host function until it is done.
    TableHold hold = world_.data.HoldTables();
    if (hold.NpcCount() <= 1 || catalogues->Of(ScriptKind::kNpc).empty()) return true;
    LogLine(kLogPause, "Starting NPC Scripts...");
    try {
      for (uint32_t index = 1; index < hold.NpcCount(); ++index) {
        Start(ScriptKind::kNpc, hold.NpcAt(index)->ScriptName(), {std::to_string(index)}, {}, &missing);
      }
    } catch (...) {
      LogAppend(kLogPause, "failed.");
      return false;
    }
    LogAppend(kLogPause, "done.");
  } catch (...) {
    return false;
  }
  // After the step's own "done.", which would otherwise end up on the last
  // of these lines.
  for (std::string& line : missing) LogLine(kLogPause, std::move(line));
  return true;
}

std::weak_ptr<ScriptRun> ScriptHost::StartScript(ScriptKind kind, std::string_view name,
                                                ScriptParameters parameters, RunHooks hooks) {
  return Start(kind, name, std::move(parameters), std::move(hooks), nullptr);
}

std::weak_ptr<ScriptRun> ScriptHost::Start(ScriptKind kind, std::string_view name, ScriptParameters parameters,
                                           RunHooks hooks, std::vector<std::string>* deferred_lines) {
  if (name.empty()) return {};
  auto catalogues = catalogues_.load();
  const CompiledScript* script = catalogues->Find(kind, name);
  if (script == nullptr) {
    std::string line =
        "The script \"" + std::string(name) + "\" (" + std::string(KindInfo(kind).word) + ") does not exist!";
    if (deferred_lines != nullptr) {
      deferred_lines->push_back(std::move(line));
    } else {
      LogLine(kLogPause, std::move(line));
    }
    if (kind == ScriptKind::kMisc && name == "onlogout") LogoutOf(parameters[0]);
    if (kind == ScriptKind::kMisc && name == "onshutdown") states_.shutdown_script_finished.Set(true);
    if (hooks.on_end) hooks.on_end(false);
    return {};
  }
  uint64_t generation;
  {
    std::lock_guard guard(registry_lock_);
    generation = generation_;
  }
  auto run = std::shared_ptr<ScriptRun>(new ScriptRun(*this, kind, catalogues, *script, std::move(parameters),
                                                      std::move(hooks), Table(kind), generation));
  if (kind == ScriptKind::kMisc && name == "onshutdown" && states_.shutting_down.Get()) WatchOnshutdown(run);
  if (!Launch(run)) {
    // No thread left for it: the run ends as one that could not start.
    LogLine(kLogPause, "Could not start script: " + run->display_name() + ".");
    EndOfRun(*run, false);
    return {};
  }
  return run;
}

void ScriptHost::set_onshutdown_limit(std::chrono::milliseconds limit) {
  std::lock_guard guard(watch_lock_);
  onshutdown_limit_ = limit;
}

void ScriptHost::WatchOnshutdown(std::weak_ptr<ScriptRun> run) {
  std::lock_guard guard(watch_lock_);
  if (watch_.joinable()) {
    watch_.request_stop();
    watch_.join();
  }
  watch_ = std::jthread([this, run = std::move(run), limit = onshutdown_limit_](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stop.stop_requested() && !states_.shutdown_script_finished.Get()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        LogLine(kLogPause, "The script \"onshutdown\" (Miscellaneous) has not ended in time (" +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                               " s): it is stopped and the shutdown goes on.");
        if (auto stuck = run.lock()) stuck->Stop();
        states_.shutdown_script_finished.Set(true);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

bool ScriptHost::Launch(std::shared_ptr<ScriptRun> run) {
  live_runs_.fetch_add(1);
  {
    std::lock_guard pool(pool_lock_);
    if (!idle_.empty()) {
      IdleThread* idle = idle_.back();
      idle_.pop_back();
      idle->run = std::move(run);
      idle->wake.notify_one();
      return true;
    }
    ++run_threads_;
  }
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kRunThreadStack);
    auto* holder = new std::shared_ptr<ScriptRun>(std::move(run));
    pthread_t thread;
    error = pthread_create(&thread, &attributes, RunThreadMain, holder);
    pthread_attr_destroy(&attributes);
    if (error != 0) delete holder;
  }
  if (error != 0) {
    live_runs_.fetch_sub(1);
    std::lock_guard pool(pool_lock_);
    --run_threads_;
    pool_changed_.notify_all();
    return false;
  }
  return true;
}

void ScriptHost::RunThread(std::shared_ptr<ScriptRun> run) {
  for (;;) {
    try {
      Execute(run);
    } catch (...) {
      // Nothing may escape a run's thread; what failed has logged its line.
    }
    run.reset();
    live_runs_.fetch_sub(1);
    // A thread that has just ended its run waits a little for the next one:
    // starting a thread costs more than everything else a short run does.
    std::unique_lock pool(pool_lock_);
    if (closing_ || idle_.size() >= kMaxIdleRunThreads) break;
    IdleThread idle;
    idle_.push_back(&idle);
    idle.wake.wait_for(pool, kIdleRunThreadKeep, [&] { return idle.run != nullptr || closing_; });
    if (!idle.run) {
      std::erase(idle_, &idle);
      break;
    }
    run = std::move(idle.run);
  }
  std::lock_guard pool(pool_lock_);
  --run_threads_;
  pool_changed_.notify_all();
}

void ScriptHost::Execute(const std::shared_ptr<ScriptRun>& run) {
  if (!states_.active.Get()) {
    EndOfRun(*run, false);
    return;
  }
  auto executor = std::make_unique<pascal::Executor>(run->table_, kRunLimits);
  executor->set_user_data(run.get());
  // A run started before an erase belongs to a world that is gone.
  if (!Register(run)) return;
  for (auto& [name, function] : run->hooks_.functions) executor->RegisterFunction(name, function);
  run->Attach(executor.get());

  if (!executor->Load(run->script_.program)) {
    LogLine(kLogPause, "Could not start script: " + run->display_name() + ".");
    LogLine(kLogPause, executor->load_error() + " (" + run->display_name() + ").");
    run->Attach(nullptr);
    executor.reset();
    EndOfRun(*run, false);
    Leave(*run);
    return;
  }

  const RunGlobals& globals = run->script_.globals;
  for (size_t i = 0; i < globals.parameters.size(); ++i) {
    if (globals.parameters[i]) executor->SetString(*globals.parameters[i], run->parameters_[i]);
  }
  for (auto [slot, value] : globals.constants) executor->SetInteger(slot, value);

  if (!run->stopped() && !executor->Run() && !run->stopped()) {
    LogLine(kLogPause, "A script runtime error occured: " + executor->ErrorText() + " (" + run->display_name() + ").");
  }
  run->Attach(nullptr);
  executor.reset();
  // A run stopped by the erase ends without its actions: their world is gone.
  if (!run->stopped()) EndOfRun(*run, true);
  Leave(*run);
}

void ScriptHost::EndOfRun(const ScriptRun& run, bool ran) {
  if (run.kind_ == ScriptKind::kMisc) {
    const std::string& name = run.script_.name;
    if (name == "onlogout") LogoutOf(run.parameters_[0]);
    if (name == "onshutdown") states_.shutdown_script_finished.Set(true);
  }
  if (run.hooks_.on_end) run.hooks_.on_end(ran);
}

void ScriptHost::LogoutOf(std::string_view parameter) {
  uint32_t player = 0;
  auto [end, error] = std::from_chars(parameter.data(), parameter.data() + parameter.size(), player);
  if (error != std::errc() || end != parameter.data() + parameter.size()) return;
  auto logout = services().logout;
  if (logout) logout(player);
}

bool ScriptHost::Register(const std::shared_ptr<ScriptRun>& run) {
  std::lock_guard guard(registry_lock_);
  if (run->generation_ != generation_) return false;
  for (size_t slot = 0; slot < registry_.size(); ++slot) {
    if (!registry_[slot]) {
      registry_[slot] = run;
      run->slot_ = slot;
      return true;
    }
  }
  run->slot_ = registry_.size();
  registry_.push_back(run);
  return true;
}

void ScriptHost::Leave(const ScriptRun& run) {
  std::lock_guard guard(registry_lock_);
  // After an erase the slot may belong to nobody or to a newer run.
  if (run.slot_ >= registry_.size() || registry_[run.slot_].get() != &run) return;
  registry_[run.slot_].reset();
  if (run.slot_ + 1 == registry_.size()) registry_.pop_back();
}

size_t ScriptHost::RegisteredRuns() const {
  std::lock_guard guard(registry_lock_);
  size_t count = 0;
  for (const auto& run : registry_) count += run ? 1 : 0;
  return count;
}

void ScriptHost::StopRunsAndErase(const std::function<void()>& erase_world) {
  std::vector<std::shared_ptr<ScriptRun>> runs;
  {
    std::lock_guard guard(registry_lock_);
    ++generation_;
    runs.swap(registry_);
  }
  for (const auto& run : runs) {
    if (run) run->Stop();
  }
  // Waits for the runs still inside a world-reaching host function to come
  // out; stopped runs do not go in again. Erases close the gate one at a
  // time, so that none opens it under another.
  std::lock_guard one_erase(erase_lock_);
  gate_closed_.store(true, std::memory_order_seq_cst);
  HostBarrier::Heavy();
  {
    // Runs of the new generation may be inside too; those that register
    // after this see the gate closed.
    std::lock_guard guard(registry_lock_);
    for (const auto& run : registry_) {
      if (run) runs.push_back(run);
    }
  }
  for (const auto& run : runs) {
    if (!run) continue;
    // Host functions that reach the world are short: poll, backing off.
    for (int round = 0; run->in_host_.load(std::memory_order_seq_cst) != 0; ++round) {
      if (round < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(1000, 10 * (round - 63))));
      }
    }
  }
  if (erase_world) erase_world();
  catalogues_.store(std::make_shared<const ScriptCatalogues>());
  {
    std::lock_guard guard(gate_lock_);
    gate_closed_.store(false, std::memory_order_seq_cst);
  }
  gate_opened_.notify_all();
}

void ScriptHost::WaitForOpenGate() {
  std::unique_lock guard(gate_lock_);
  gate_opened_.wait(guard, [this] { return !gate_closed_.load(std::memory_order_seq_cst); });
}

bool ScriptRun::EnterHostSlowly() {
  for (;;) {
    const bool closed = host_.gate_closed_.load(std::memory_order_seq_cst);
    if (stopped()) {
      LeaveHost();
      return false;
    }
    if (!closed) return true;
    LeaveHost();
    host_.WaitForOpenGate();
    MarkInHost();
  }
}

std::atomic<bool> HostBarrier::asymmetric_{false};

void HostBarrier::Prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    const bool offered = commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                         syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    asymmetric_.store(offered, std::memory_order_relaxed);
  });
}

void HostBarrier::Heavy() {
  // The process registered in Prepare, so the kernel does not refuse it.
  // Without it the runs' marks are full barriers themselves, and the
  // erase's seq_cst store and reads pair with them.
  if (Asymmetric()) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

ScriptHost& TheScriptHost() {
  // Never destroyed, like the world: a run's thread may outlive main.
  static ScriptHost* const host = new ScriptHost(TheServerStates(), TheWorld());
  return *host;
}

}  // namespace veyrune::script
