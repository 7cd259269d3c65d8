#include "script/script_host.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "script/compilation.h"
#include "script/declarations.h"
#include "server/client_cause.h"
#include "server/cores.h"
#include "server/log.h"
#include "server/steps.h"
#include "world/world.h"

namespace veyrune::script {

namespace {

// The C++ stack of a worker. Script calls live on the executor's own
// stack, so a worker needs room only for the machine's loop and the host
// functions, the save and shutdown sequences included.
constexpr size_t kWorkerStack = 512 * 1024;

// How late the kernel may end the timer's wait so that it can wake several
// sleepers at once (the default is 50 microseconds). Scripts written for a
// system timer ticking every 10 to 16 ms never relied on a finer one.
constexpr unsigned long kTimerSlackNs = 2'000'000;

// Workers beyond the base count, started while every worker is inside a
// blocking host function.
constexpr size_t kExtraWorkers = 64;

// How long a run may compute before it is preempted when others wait. The
// timer looks at the workers this often, so a run gets one to two slices.
constexpr auto kTimeSlice = std::chrono::milliseconds(10);

// How often sleeps of a second and more look at the server's state: such a
// sleep ends this soon after the server stops being active.
constexpr auto kInactiveCheck = std::chrono::milliseconds(100);

// Script frames of one run. Scripts recurse far less than this allows; the
// stack is address space, and takes memory only as far as a run goes.
constexpr pascal::ExecutorLimits kRunLimits{1u << 17, 20000};

void* WorkerThreadMain(void* argument) {
  static_cast<ScriptHost*>(argument)->WorkerThread();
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

ScriptRun::ScriptRun(Key, ScriptHost& host, ScriptKind kind, std::shared_ptr<const ScriptCatalogues> catalogues,
                     const CompiledScript& script, ScriptParameters parameters, RunHooks hooks,
                     std::shared_ptr<const pascal::NativeTable> table, uint64_t generation)
    : host_(host),
      kind_(kind),
      catalogues_(std::move(catalogues)),
      script_(script),
      parameters_(std::move(parameters)),
      hooks_(std::move(hooks)),
      table_(std::move(table)),
      generation_(generation) {}

void ScriptRun::Stop() {
  std::function<void()> cancel;
  {
    std::lock_guard guard(lock_);
    stop_word_.store(1, std::memory_order_release);
    if (executor_ != nullptr) executor_->Stop();
    if (phase_ != Phase::kSuspended) return;
    // Nothing runs it: it ends here, and what would have woken it finds
    // its suspension gone.
    phase_ = Phase::kEnded;
    host_.suspended_runs_.fetch_sub(1);
    ++token_;
    cancel = std::move(cancel_);
  }
  if (cancel) cancel();
  host_.EndStopped(*this);
}

uint64_t ScriptRun::Suspend(pascal::NativeCall& call, bool fills_result) {
  call.executor().SuspendAfterCall();
  std::lock_guard guard(lock_);
  ++token_;
  wake_pending_ = false;
  cancel_ = nullptr;
  text_.clear();
  result_ = fills_result ? call.Result() : pascal::ValueRef();
  return token_;
}

void ScriptRun::SetCancel(uint64_t token, std::function<void()> cancel) {
  std::lock_guard guard(lock_);
  if (token == token_) cancel_ = std::move(cancel);
}

void ScriptRun::Wake(uint64_t token, std::string text) {
  {
    std::lock_guard guard(lock_);
    if (token != token_) return;
    ++token_;
    text_ = std::move(text);
    cancel_ = nullptr;
    if (phase_ == Phase::kRunning) {
      // Its step has not returned yet: it goes back in the queue then.
      wake_pending_ = true;
      return;
    }
    if (phase_ != Phase::kSuspended) return;
    phase_ = Phase::kQueued;
    host_.suspended_runs_.fetch_sub(1);
  }
  host_.Enqueue(shared_from_this());
}

// ---------------------------------------------------------------------------
// ScriptHost

ScriptHost::ScriptHost(ServerStates& states, World& world)
    : states_(states), world_(world), catalogues_(std::make_shared<const ScriptCatalogues>()) {
  HostBarrier::Prepare();
  base_workers_ = UsableCores();
  BindBasicFunctions();
  BindHostLevelFunctions();
  timer_ = std::thread([this] { TimerThread(); });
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
  {
    std::unique_lock pool(pool_lock_);
    closing_ = true;
    work_ready_.notify_all();
    pool_changed_.wait(pool, [this] { return workers_.empty() && starting_workers_ == 0; });
  }
  {
    std::lock_guard timer(timer_lock_);
    timer_closing_ = true;
    timer_changed_.notify_one();
  }
  timer_.join();
}

void ScriptHost::set_workers(size_t count) {
  std::lock_guard pool(pool_lock_);
  base_workers_ = std::max<size_t>(1, count);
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
    } catch (const std::exception& e) {
      LogAppend(kLogPause, FailedText(e.what()));
      return false;
    } catch (...) {
      LogAppend(kLogPause, "failed.");
      return false;
    }
    LogAppend(kLogPause, "done.");
  } catch (const std::exception& e) {
    LogLine(kLogPause, std::string("The NPC scripts could not be started: ") + e.what() + ".");
    return false;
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
    } else if (const ClientCause* cause = ClientCause::Current()) {
      // A client's request: it may come again and again.
      const std::string kind = line;
      cause->Log(kind, std::move(line), kLogPause);
    } else {
      LogLine(kLogPause, std::move(line));
    }
    if (kind == ScriptKind::kMisc && name == "onlogout") LogoutOf(parameters[0]);
    if (kind == ScriptKind::kMisc && name == "onshutdown") states_.shutdown_script_finished.Set(true);
    if (hooks.on_end) hooks.on_end(false);
    return {};
  }
  // Read before the run is made, as the erase bumps it before it stops
  // the registered runs: a run of an older generation never registers.
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  auto run = std::make_shared<ScriptRun>(ScriptRun::Key(), *this, kind, std::move(catalogues), *script,
                                         std::move(parameters), std::move(hooks), Table(kind), generation);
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
  std::lock_guard pool(pool_lock_);
  EnqueueLocked(std::move(run));
  if (!workers_.empty() || starting_workers_ != 0) return true;
  // Not a single worker could start: nothing will take the run, which is
  // still the last in the queue.
  ready_.pop_back();
  live_runs_.fetch_sub(1);
  return false;
}

void ScriptHost::Enqueue(std::shared_ptr<ScriptRun> run) {
  std::lock_guard pool(pool_lock_);
  EnqueueLocked(std::move(run));
}

void ScriptHost::EnqueueLocked(std::shared_ptr<ScriptRun> run) {
  ready_.push_back(std::move(run));
  // A worker woken already takes this run too once it has taken the
  // earlier ones (workers empty the queue before they wait), so only
  // workers that nobody has woken yet are worth a wake-up.
  if (waiting_workers_ > wakes_pending_) {
    ++wakes_pending_;
    work_ready_.notify_one();
    return;
  }
  if (waiting_workers_ > 0) return;
  const size_t workers = workers_.size() + starting_workers_;
  if (workers < base_workers_ || (blocked_workers_ >= workers && workers < base_workers_ + kExtraWorkers)) {
    SpawnWorker();
  }
}

bool ScriptHost::SpawnWorker() {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kWorkerStack);
  pthread_t thread;
  error = pthread_create(&thread, &attributes, WorkerThreadMain, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;
  ++starting_workers_;
  return true;
}

void ScriptHost::EnterBlocking() {
  std::lock_guard pool(pool_lock_);
  ++blocked_workers_;
  const size_t workers = workers_.size() + starting_workers_;
  if (blocked_workers_ >= workers && !ready_.empty() && workers < base_workers_ + kExtraWorkers) SpawnWorker();
}

void ScriptHost::LeaveBlocking() {
  std::lock_guard pool(pool_lock_);
  --blocked_workers_;
}

void ScriptHost::WorkerThread() {
  Worker self;
  std::unique_lock pool(pool_lock_);
  --starting_workers_;
  workers_.push_back(&self);
  for (;;) {
    // More workers free of blocking functions than the base count: one
    // that was added while the others blocked goes again, once nothing
    // waits to run. It never goes with a run waiting: it may be the worker
    // a launch woke for that run, and the wake-up would be lost with it.
    if (ready_.empty() && workers_.size() > base_workers_ + blocked_workers_) break;
    if (ready_.empty()) {
      if (closing_) break;
      ++waiting_workers_;
      work_ready_.wait(pool);
      --waiting_workers_;
      // Woken or not (a spurious wake-up uses up another's count, whose
      // worker then finds the queue empty and waits again).
      if (wakes_pending_ > 0) --wakes_pending_;
      continue;
    }
    std::shared_ptr<ScriptRun> run = std::move(ready_.front());
    ready_.pop_front();
    pool.unlock();
    try {
      Step(run, self);
    } catch (...) {
      // Nothing may escape a worker; what failed has logged its line.
    }
    run.reset();
    pool.lock();
  }
  std::erase(workers_, &self);
  pool_changed_.notify_all();
}

void ScriptHost::Retire(ScriptRun& run) {
  {
    std::lock_guard guard(run.lock_);
    run.phase_ = ScriptRun::Phase::kEnded;
  }
  live_runs_.fetch_sub(1);
}

std::unique_ptr<pascal::Executor> ScriptHost::TakeExecutor(ScriptRun& run) {
  std::lock_guard guard(run.lock_);
  return std::move(run.executor_);
}

bool ScriptHost::Begin(const std::shared_ptr<ScriptRun>& run) {
  if (!states_.active.Get()) {
    EndOfRun(*run, false);
    Retire(*run);
    return false;
  }
  auto executor = std::make_unique<pascal::Executor>(run->table_, kRunLimits);
  executor->set_user_data(run.get());
  // A run started before an erase belongs to a world that is gone.
  if (!Register(run)) {
    Retire(*run);
    return false;
  }
  for (auto& [name, function] : run->hooks_.functions) executor->RegisterFunction(name, function);
  pascal::Executor& ex = *executor;
  {
    std::lock_guard guard(run->lock_);
    run->executor_ = std::move(executor);
    if (run->stopped()) ex.Stop();
  }

  if (!ex.Load(run->script_.program)) {
    LogLine(kLogPause, "Could not start script: " + run->display_name() + ".");
    LogLine(kLogPause, ex.load_error() + " (" + run->display_name() + ").");
    TakeExecutor(*run).reset();
    EndOfRun(*run, false);
    Leave(*run);
    Retire(*run);
    return false;
  }

  const RunGlobals& globals = run->script_.globals;
  for (size_t i = 0; i < globals.parameters.size(); ++i) {
    if (globals.parameters[i]) ex.SetString(*globals.parameters[i], run->parameters_[i]);
  }
  ex.SetIntegers(globals.preset);
  if (run->stopped()) {
    EndStopped(*run);
    return false;
  }
  return true;
}

void ScriptHost::Step(const std::shared_ptr<ScriptRun>& run, Worker& self) {
  pascal::ValueRef result;
  std::string text;
  std::function<void()> cancel;
  bool starts;
  bool ends_here = false;
  {
    std::lock_guard guard(run->lock_);
    if (run->phase_ == ScriptRun::Phase::kEnded) return;
    starts = run->executor_ == nullptr;
    if (!starts && run->stopped()) {
      // Stopped while it waited in the queue: it ends without going on.
      run->phase_ = ScriptRun::Phase::kEnded;
      ++run->token_;
      cancel = std::move(run->cancel_);
      ends_here = true;
    } else {
      run->phase_ = ScriptRun::Phase::kRunning;
      run->wake_pending_ = false;
      result = std::exchange(run->result_, {});
      text = std::move(run->text_);
    }
  }
  if (ends_here) {
    if (cancel) cancel();
    EndStopped(*run);
    return;
  }
  if (starts && !Begin(run)) return;

  pascal::Executor& ex = *run->executor_;
  if (result.valid()) result.SetString(text);
  {
    std::lock_guard guard(self.lock);
    self.executor = &ex;
    ++self.steps;
  }
  if (running_steps_.fetch_add(1) == 0 && !timer_ticking_.load()) {
    // The timer sleeps till its next sleeper: it must look at time slices now.
    std::lock_guard timer(timer_lock_);
    timer_changed_.notify_one();
  }
  const pascal::Executor::Status status = starts ? ex.Start() : ex.Resume();
  running_steps_.fetch_sub(1);
  {
    std::lock_guard guard(self.lock);
    self.executor = nullptr;
  }

  switch (status) {
    case pascal::Executor::Status::kPreempted: {
      {
        std::lock_guard guard(run->lock_);
        run->phase_ = ScriptRun::Phase::kQueued;
      }
      Enqueue(run);
      return;
    }
    case pascal::Executor::Status::kSuspended: {
      {
        std::lock_guard guard(run->lock_);
        if (!run->wake_pending_ && !run->stopped()) {
          run->phase_ = ScriptRun::Phase::kSuspended;
          suspended_runs_.fetch_add(1);
          return;
        }
        run->phase_ = ScriptRun::Phase::kQueued;
      }
      Enqueue(run);
      return;
    }
    case pascal::Executor::Status::kEnded:
    case pascal::Executor::Status::kFailed: break;
  }
  if (status == pascal::Executor::Status::kFailed && !run->stopped()) {
    LogLine(kLogPause, "A script runtime error occured: " + ex.ErrorText() + " (" + run->display_name() + ").");
    // Where the code that raised it stands: the script's file, or global.pas
    // for a routine of that file. An error of the host itself has no place.
    const std::vector<std::string>& files = run->script_.files;
    if (ex.error_row() != 0 && ex.error_file() < files.size()) {
      LogLine(kLogPause, ScriptErrorPlace(files[ex.error_file()], ex.error_row(), ex.error_col()) + ".");
    }
  }
  TakeExecutor(*run).reset();
  // A run stopped by the erase ends without its actions: their world is gone.
  if (!run->stopped()) EndOfRun(*run, true);
  Leave(*run);
  Retire(*run);
}

void ScriptHost::EndStopped(ScriptRun& run) {
  TakeExecutor(run).reset();
  Leave(run);
  Retire(run);
}

void ScriptHost::SleepRun(pascal::NativeCall& call, uint32_t milliseconds) {
  if (!states_.active.Get()) return;
  ScriptRun& run = ScriptRun::Of(call);
  const uint64_t token = run.Suspend(call, false);
  Sleeper sleeper{std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds), token,
                  run.weak_from_this(), milliseconds >= 1000};
  std::lock_guard timer(timer_lock_);
  if (sleeper.ends_when_inactive) ++inactive_enders_;
  const bool first = sleepers_.empty() || sleeper.due < sleepers_.front().due;
  sleepers_.push_back(std::move(sleeper));
  std::push_heap(sleepers_.begin(), sleepers_.end(), std::greater<>());
  if (first) timer_changed_.notify_one();
}

void ScriptHost::TimerThread() {
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
  using Clock = std::chrono::steady_clock;
  std::vector<Sleeper> due;
  auto next_state_check = Clock::now();
  auto next_slice = Clock::now();
  std::unique_lock timer(timer_lock_);
  while (!timer_closing_) {
    const auto now = Clock::now();
    while (!sleepers_.empty() && sleepers_.front().due <= now) {
      std::pop_heap(sleepers_.begin(), sleepers_.end(), std::greater<>());
      due.push_back(std::move(sleepers_.back()));
      sleepers_.pop_back();
      if (due.back().ends_when_inactive) --inactive_enders_;
    }
    if (inactive_enders_ > 0 && now >= next_state_check) {
      next_state_check = now + kInactiveCheck;
      if (!states_.active.Get()) {
        auto ends = std::partition(sleepers_.begin(), sleepers_.end(), [](const Sleeper& s) { return !s.ends_when_inactive; });
        std::move(ends, sleepers_.end(), std::back_inserter(due));
        sleepers_.erase(ends, sleepers_.end());
        std::make_heap(sleepers_.begin(), sleepers_.end(), std::greater<>());
        inactive_enders_ = 0;
      }
    }
    const bool slicing = running_steps_.load() > 0;
    timer_ticking_.store(slicing);
    const bool look_at_slices = slicing && now >= next_slice;
    if (look_at_slices) next_slice = now + kTimeSlice;
    if (!due.empty() || look_at_slices) {
      timer.unlock();
      for (const Sleeper& sleeper : due) {
        if (auto run = sleeper.run.lock()) run->Wake(sleeper.token);
      }
      due.clear();
      if (look_at_slices) PreemptLongSteps();
      timer.lock();
      continue;
    }
    auto until = sleepers_.empty() ? now + std::chrono::hours(1) : sleepers_.front().due;
    if (inactive_enders_ > 0) until = std::min(until, next_state_check);
    if (slicing) until = std::min(until, next_slice);
    timer_changed_.wait_until(timer, until);
  }
}

void ScriptHost::PreemptLongSteps() {
  std::lock_guard pool(pool_lock_);
  const bool others_wait = !ready_.empty();
  for (Worker* worker : workers_) {
    std::lock_guard guard(worker->lock);
    // Still the step it ran at the last look: it has had a slice.
    if (others_wait && worker->executor != nullptr && worker->steps == worker->seen) worker->executor->RequestYield();
    worker->seen = worker->steps;
  }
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
