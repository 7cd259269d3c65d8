// veyrune-save-kill-soak: a process saving the world is killed at random
// moments; every time, the next load must find one whole save.
//
//   veyrune-save-kill-soak [--rounds 50] [--seed 1] [--players 10050] [--npcs 100003]
//                          [--items 1000007] [--password-iterations 100] [--backups 3] [--keep DIR]
//   taskset -c 0,1 veyrune-save-kill-soak    # at the two cores a server is given
//
// The world is DIR's when --keep names a folder with a world in DIR/data,
// and is generated there otherwise; without --keep it lives in a temporary
// folder that goes at the end. It is saved once, and then each round starts
// a child (this program again, with --child) that loads the world and saves
// it for ever with backups on. Before every save the child raises a
// generation number that lands in each of the five files: the name of the
// last player, the name of the last NPC, the script name of the last item,
// the string value of the GProp "soak generation" and the subject of the
// last BB post. It tells the parent through a pipe when a save starts and
// when it is done. The parent waits for the first save done (in one round of
// five, only for the first save to start), sleeps a random time of up to one
// and a half saves (the median so far of the children's first saves, or of
// their later ones, which take less), kills the child with SIGKILL and loads
// the folder as a start would, which finishes or undoes the replacement the
// kill cut short.
//
// A round passes when the load succeeds, the five files carry one
// generation, the tables hold as many objects as were saved, the generation
// is the child's last save done or the one it was making (that one when the
// load finished an interrupted replacement, the last one done when it undid
// one), the load's line about the interrupted save agrees with what the
// kill left in data/, and the newest backup is a whole set. The first round
// that does not pass ends the soak: the folder is kept, with links to the
// files as the kill left them in soak-evidence/ beside data/, and the exit
// status is 1.

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_world.h"
#include "server/console.h"
#include "server/cores.h"
#include "server/log.h"
#include "server/state.h"
#include "support/process_clock.h"
#include "world/password.h"
#include "world/save_set.h"
#include "world/world_state.h"

extern char** environ;

namespace {

using namespace veyrune;
using bench::Clock;
using bench::Seconds;
namespace fs = std::filesystem;

// The descriptor the child reports on.
constexpr int kReportFd = 3;

constexpr std::string_view kMarkPrefix = "soak generation ";
constexpr std::string_view kMarkGProp = "soak generation";

std::string MarkOf(uint64_t generation) { return std::string(kMarkPrefix) + std::to_string(generation); }

std::optional<uint64_t> GenerationIn(std::string_view text) {
  if (!text.starts_with(kMarkPrefix)) return std::nullopt;
  text.remove_prefix(kMarkPrefix.size());
  uint64_t generation = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), generation);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return generation;
}

template <class Record>
std::shared_ptr<Record> LastOf(size_t count, const std::function<std::shared_ptr<Record>(uint32_t)>& at) {
  for (size_t index = count; index-- > 1;) {
    std::shared_ptr<Record> record = at(static_cast<uint32_t>(index));
    if (record && record->ID() != 0) return record;
  }
  return nullptr;
}

// The records that carry the generation, one in each file.
struct MarkHolders {
  std::shared_ptr<tplayer> player;
  std::shared_ptr<tnpc> npc;
  std::shared_ptr<titem> item;

  static MarkHolders Of(World& world) {
    tdatah& data = world.data;
    return {LastOf<tplayer>(data.PlayerCount(), [&](uint32_t i) { return data.PlayerAt(i); }),
            LastOf<tnpc>(data.NpcCount(), [&](uint32_t i) { return data.NpcAt(i); }),
            LastOf<titem>(data.ItemCount(), [&](uint32_t i) { return data.ItemAt(i); })};
  }
  bool Complete() const { return player && npc && item; }
};

// The generation found in each of the five files, in their order.
using Generations = std::array<std::optional<uint64_t>, kWorldStateFileNames.size()>;

Generations ReadGenerations(const MarkHolders& holders, GlobalLists& lists) {
  Generations found;
  if (holders.player) found[0] = GenerationIn(holders.player->Name());
  if (holders.npc) found[1] = GenerationIn(holders.npc->Name());
  if (holders.item) found[2] = GenerationIn(holders.item->ScriptName());
  for (const tcprop& gprop : lists.gprops.Snapshot()) {
    if (gprop.name == kMarkGProp) found[3] = GenerationIn(gprop.string_value);
  }
  std::vector<tbbpost> posts = lists.bbposts.Snapshot();
  if (!posts.empty()) found[4] = GenerationIn(posts.back().subject);
  return found;
}

// The one generation of all five files, or none when they differ or one
// has none.
std::optional<uint64_t> OneGeneration(const Generations& found) {
  for (const auto& generation : found) {
    if (!generation || *generation != *found[0]) return std::nullopt;
  }
  return found[0];
}

std::string GenerationsText(const Generations& found) {
  std::string text;
  for (size_t f = 0; f < found.size(); ++f) {
    if (f > 0) text += ' ';
    text += std::string(kWorldStateFileNames[f]) + "=" + (found[f] ? std::to_string(*found[f]) : "none");
  }
  return text;
}

// Gives the GProp and the BB post that carry the generation to a world that
// has none yet.
void AddMarkEntries(GlobalLists& lists) {
  std::vector<tcprop> gprops = lists.gprops.Snapshot();
  bool has_gprop = false;
  for (const tcprop& gprop : gprops) has_gprop = has_gprop || gprop.name == kMarkGProp;
  if (!has_gprop) {
    gprops.push_back({std::string(kMarkGProp), "", 0, 0});
    lists.gprops.Replace(std::move(gprops));
  }
  std::vector<tbbpost> posts = lists.bbposts.Snapshot();
  if (posts.empty() || !GenerationIn(posts.back().subject)) {
    posts.push_back({MarkOf(0), "Raised before every save of the kill soak."});
    lists.bbposts.Replace(std::move(posts));
  }
}

void WriteGeneration(const MarkHolders& holders, GlobalLists& lists, uint64_t generation) {
  std::string mark = MarkOf(generation);
  holders.player->SetName(mark);
  holders.npc->SetName(mark);
  holders.item->SetScriptName(mark);
  std::vector<tcprop> gprops = lists.gprops.Snapshot();
  for (tcprop& gprop : gprops) {
    if (gprop.name == kMarkGProp) gprop.string_value = mark;
  }
  lists.gprops.Replace(std::move(gprops));
  std::vector<tbbpost> posts = lists.bbposts.Snapshot();
  posts.back().subject = mark;
  lists.bbposts.Replace(std::move(posts));
}

// ---------------------------------------------------------------------------
// The child: loads the world, then raises the generation and saves, for
// ever. Its reports, one line each: "B <n>" a save of generation n begins,
// "S <n> <seconds>" it is done, "F <text>" something failed (and the child
// ends).

void Report(const std::string& line) {
  std::string text = line + "\n";
  // One write of less than a pipe's atomic size: the parent never sees half
  // a line, whenever the kill comes.
  if (::write(kReportFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
}

int RunChild(const fs::path& home, unsigned backups_kept) {
  // A parent that is gone takes its child along.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  TheServerStates().active.Set(true);
  static World world;
  GlobalLists lists;
  WorldStateOptions options{.log_pause = 0};
  options.backups_kept = backups_kept;
  if (!LoadWorldState(world, lists, home, options)) {
    Report("F the world did not load in the child");
    return 1;
  }
  TheLog().Clear();
  MarkHolders holders = MarkHolders::Of(world);
  std::optional<uint64_t> generation = holders.Complete() ? OneGeneration(ReadGenerations(holders, lists)) : std::nullopt;
  if (!generation) {
    Report("F the loaded world has no single generation");
    return 1;
  }
  for (uint64_t n = *generation + 1;; ++n) {
    WriteGeneration(holders, lists, n);
    Report("B " + std::to_string(n));
    Clock::time_point start = Clock::now();
    SaveResult saved = WriteWorldStateFiles(world, lists, home, options);
    double seconds = Seconds(Clock::now() - start);
    TheLog().Clear();
    if (!saved) {
      Report("F the save of generation " + std::to_string(n) + " failed: " + saved.reason);
      return 1;
    }
    char text[64];
    std::snprintf(text, sizeof text, "S %llu %.6f", static_cast<unsigned long long>(n), seconds);
    Report(text);
  }
}

// ---------------------------------------------------------------------------
// The parent.

struct ChildReport {
  char kind = 0;  // 'B', 'S' or 'F'; 0 at the end of the pipe or on a timeout
  uint64_t generation = 0;
  double seconds = 0;
  std::string text;
};

// Lines from the child's pipe.
class ReportReader {
 public:
  explicit ReportReader(int fd) : fd_(fd) {}

  // The next report; kind 0 when the pipe ends or `timeout_ms` pass first
  // (a negative one waits for ever).
  ChildReport Next(int timeout_ms) {
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return Parse(line);
      }
      pollfd ready{fd_, POLLIN, 0};
      int polled = ::poll(&ready, 1, timeout_ms);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return {};
      char chunk[4096];
      ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  static ChildReport Parse(const std::string& line) {
    ChildReport report;
    if (line.empty()) return report;
    report.kind = line[0];
    if (report.kind == 'F') {
      report.text = line.size() > 2 ? line.substr(2) : std::string();
      return report;
    }
    unsigned long long generation = 0;
    double seconds = 0;
    if (std::sscanf(line.c_str() + 1, "%llu %lf", &generation, &seconds) < 1) {
      report.kind = 'F';
      report.text = "a report the parent cannot read: " + line;
    }
    report.generation = generation;
    report.seconds = seconds;
    return report;
  }

  int fd_;
  std::string buffer_;
};

class Child {
 public:
  Child(const fs::path& home, unsigned backups_kept) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (fds[1] == kReportFd) {
      // dup2 onto itself would leave close-on-exec set.
      int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
      ::close(fds[1]);
      fds[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy as descriptor 3 is the one open in the child (dup2 clears
    // close-on-exec); both ends of the pipe itself close at the exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string kept = std::to_string(backups_kept);
    std::string folder = home.string();
    std::vector<char*> argv = {self.data(), const_cast<char*>("--child"), folder.data(),
                               const_cast<char*>("--backups"), kept.data(), nullptr};
    int spawned = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      throw std::runtime_error(std::string("cannot start the child: ") + std::strerror(spawned));
    }
    read_fd_ = fds[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) Kill();
    if (read_fd_ >= 0) ::close(read_fd_);
  }

  int reports() const { return read_fd_; }

  // SIGKILL, and the wait for the child's end; true when the kill ended it
  // (not an exit of its own before).
  bool Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

// A console that keeps the lines, to read what a load said.
class LineConsole final : public Console {
 public:
  size_t LineCount() const override { return lines_.size(); }
  void AddLine(std::string_view text) override { lines_.emplace_back(text); }
  std::string Text() const override { return JoinConsoleLines(lines_); }
  void SetText(std::string_view text) override { lines_ = SplitConsoleText(text); }
  std::string LineAt(size_t index) const override { return index < lines_.size() ? lines_[index] : std::string(); }
  void AppendToLine(size_t index, std::string_view text) override {
    if (index < lines_.size()) lines_[index] += text;
  }
  void RunOnFrontEnd(const std::function<void()>& step) override { step(); }
  void ShowScriptEditor(const std::string&, int) override {}

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

std::vector<std::string> TakeLogLines() {
  LineConsole console;
  while (!TheLog().QueuesEmpty()) TheLog().FlushCycle(console);
  return console.lines();
}

enum class Interrupted { kNothing, kUndone, kFinished };

const char* NameOf(Interrupted kind) {
  switch (kind) {
    case Interrupted::kNothing:
      return "nothing";
    case Interrupted::kUndone:
      return "undone";
    case Interrupted::kFinished:
      return "finished";
  }
  return "?";
}

// What the kill left in data/, before the load puts it right.
struct LeftOnDisk {
  bool note = false;       // save.commit
  bool note_draft = false; // save.commit.tmp
  int new_files = 0;       // <name>.new of the five

  Interrupted Expected() const {
    if (note) return Interrupted::kFinished;
    if (note_draft || new_files > 0) return Interrupted::kUndone;
    return Interrupted::kNothing;
  }
  std::string Text() const {
    std::string text;
    if (note) text = "note";
    if (note_draft) text += std::string(text.empty() ? "" : "+") + "draft";
    if (new_files > 0) text += std::string(text.empty() ? "" : "+") + std::to_string(new_files) + " new";
    return text.empty() ? "-" : text;
  }
};

LeftOnDisk Inspect(const fs::path& folder) {
  LeftOnDisk left;
  left.note = fs::exists(folder / "save.commit");
  left.note_draft = fs::exists(folder / "save.commit.tmp");
  for (std::string_view name : kWorldStateFileNames) left.new_files += fs::exists(NewFileOf(folder / name)) ? 1 : 0;
  return left;
}

// Links to every file of data/ as the kill left it, so that a round that
// fails can be looked at as it was.
void KeepEvidence(const fs::path& folder, const fs::path& evidence) {
  fs::remove_all(evidence);
  fs::create_directories(evidence);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::error_code error;
    fs::create_hard_link(entry.path(), evidence / entry.path().filename(), error);
    if (error) fs::copy_file(entry.path(), evidence / entry.path().filename(), error);
  }
}

std::optional<Interrupted> RecoveryLineIn(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!line.starts_with("A save interrupted ")) continue;
    if (line.find(" was finished in ") != std::string::npos) return Interrupted::kFinished;
    if (line.find(" was undone in ") != std::string::npos) return Interrupted::kUndone;
  }
  return std::nullopt;
}

struct Counts {
  size_t players = 0, npcs = 0, items = 0, gprops = 0, bbposts = 0;
  bool operator==(const Counts&) const = default;
  static Counts Of(World& world, GlobalLists& lists) {
    return {world.data.PlayerCount(), world.data.NpcCount(), world.data.ItemCount(), lists.gprops.Snapshot().size(),
            lists.bbposts.Snapshot().size()};
  }
  std::string Text() const {
    return std::to_string(players) + "/" + std::to_string(npcs) + "/" + std::to_string(items) + "/" +
           std::to_string(gprops) + "/" + std::to_string(bbposts);
  }
};

struct Summary {
  int rounds = 0;
  int whole = 0;
  int mixed = 0;
  int cut = 0;            // a table shorter or longer than saved
  int failed_loads = 0;
  int wrong_generation = 0;
  int disagreeing = 0;    // the load's line does not match what was on disk
  int partial_backup = 0;
  int child_failures = 0;
  int first_save_kills = 0;
  // Kills by what the load found and whether it loaded the last save done
  // (0) or the one after it (1).
  std::map<Interrupted, std::array<int, 2>> outcomes;
  // The children's saves: each one's first (it starts from a fresh
  // process) and the others.
  std::vector<double> first_saves;
  std::vector<double> later_saves;
  std::vector<double> delays;

  bool Passed() const {
    return mixed == 0 && cut == 0 && failed_loads == 0 && wrong_generation == 0 && disagreeing == 0 &&
           partial_backup == 0 && child_failures == 0;
  }
};

struct Setup {
  fs::path home;
  unsigned backups_kept = 3;
  Counts counts;
  uint64_t generation = 0;  // the one on disk
  double save_seconds = 0;  // the first save, a fallback for the delays
};

// One round; false when it did not pass (the reason printed).
bool RunRound(int round, Setup& setup, std::mt19937_64& random, World& world, GlobalLists& lists, Summary& summary) {
  const fs::path folder = setup.home / kWorldStateFolder;
  const bool in_first_save = std::bernoulli_distribution(0.2)(random);
  // The delay is drawn before the child runs, so that the seed alone sets
  // the sequence of delays.
  const double fraction = std::uniform_real_distribution<double>(0.0, 1.5)(random);

  bool row_started = false;
  auto fail = [&](const std::string& why) {
    std::printf("%sround %d FAILED: %s\n", row_started ? " FAILED\n" : "", round, why.c_str());
    std::fflush(stdout);
    return false;
  };

  uint64_t last_done = setup.generation;  // the last save the child finished
  int saves_done = 0;
  double delay = 0;
  auto done = [&](const ChildReport& report) {
    last_done = report.generation;
    (saves_done == 0 ? summary.first_saves : summary.later_saves).push_back(report.seconds);
    ++saves_done;
  };
  {
    Child child(setup.home, setup.backups_kept);
    ReportReader reader(child.reports());
    // A 1.1-million-object world loads and saves in seconds; ten minutes
    // means a child that hangs.
    constexpr int kPatience = 600000;
    for (;;) {
      ChildReport report = reader.Next(kPatience);
      if (report.kind == 0 || report.kind == 'F') {
        ++summary.child_failures;
        return fail(report.kind == 0 ? "the child ended or fell silent before its first save" : report.text);
      }
      if (report.kind == 'S') done(report);
      if (in_first_save ? report.kind == 'B' : report.kind == 'S') break;
    }
    // One save's duration: the typical one of the kind the kill is to cut,
    // a child's first (slower: its memory is fresh) or a later one.
    const std::vector<double>& durations = in_first_save ? summary.first_saves : summary.later_saves;
    double one_save = durations.empty() ? bench::Median(summary.first_saves) : bench::Median(durations);
    delay = fraction * (one_save > 0 ? one_save : setup.save_seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    bool killed = child.Kill();
    // What the child reported before it died is still in the pipe.
    for (ChildReport report = reader.Next(0); report.kind != 0; report = reader.Next(0)) {
      if (report.kind == 'S') {
        done(report);
      } else if (report.kind == 'F') {
        ++summary.child_failures;
        return fail(report.text);
      }
    }
    if (!killed) {
      ++summary.child_failures;
      return fail("the child ended before the kill");
    }
  }
  summary.delays.push_back(delay);
  summary.first_save_kills += in_first_save ? 1 : 0;

  LeftOnDisk left = Inspect(folder);
  const fs::path evidence = setup.home / "soak-evidence";
  KeepEvidence(folder, evidence);

  WorldStateOptions options{.log_pause = 0};
  bool loaded = LoadWorldState(world, lists, setup.home, options);
  std::vector<std::string> lines = TakeLogLines();
  std::optional<Interrupted> said = RecoveryLineIn(lines);
  Interrupted found = said.value_or(Interrupted::kNothing);

  Generations generations;
  Counts counts;
  if (loaded) {
    generations = ReadGenerations(MarkHolders::Of(world), lists);
    counts = Counts::Of(world, lists);
  }
  world.Erase();
  lists.Clear();
  std::optional<uint64_t> generation = OneGeneration(generations);

  std::vector<SaveSetBackup> backups = ListSaveSetBackups(folder);
  std::printf("%5d %-6s %8.0f %5d %8llu %8s %-13s %-9s", round, in_first_save ? "first" : "later", delay * 1000,
              saves_done, static_cast<unsigned long long>(last_done),
              generation ? std::to_string(*generation).c_str() : "-", left.Text().c_str(), NameOf(found));
  std::fflush(stdout);
  row_started = true;

  if (!loaded) {
    ++summary.failed_loads;
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return fail("the load failed; it said:" + text);
  }
  if (!generation) {
    ++summary.mixed;
    return fail("a mixed set: " + GenerationsText(generations));
  }
  if (counts != setup.counts) {
    ++summary.cut;
    return fail("the tables and lists hold " + counts.Text() + " entries, the save had " + setup.counts.Text());
  }
  if (found != left.Expected()) {
    ++summary.disagreeing;
    return fail(std::string("the load said ") + NameOf(found) + " where data/ held " + left.Text());
  }
  // The save under way when the kill came is the one after the last done.
  const bool after = *generation == last_done + 1;
  const bool right = (*generation == last_done && found != Interrupted::kFinished) ||
                     (after && found != Interrupted::kUndone);
  if (!right) {
    ++summary.wrong_generation;
    return fail("generation " + std::to_string(*generation) + " after " + NameOf(found) +
                ", with the last save done " + std::to_string(last_done));
  }
  if (!backups.empty() && backups.back().files != kWorldStateFileNames.size()) {
    ++summary.partial_backup;
    return fail("the newest backup " + backups.back().name + " holds " + std::to_string(backups.back().files) +
                " files");
  }
  std::printf(" whole  %zu backups\n", backups.size());
  std::fflush(stdout);
  ++summary.whole;
  ++summary.outcomes[found][after ? 1 : 0];
  setup.generation = *generation;
  fs::remove_all(evidence);
  return true;
}

void PrintSummary(const Summary& s, const Setup& setup) {
  std::printf("\nsummary of %d rounds (%u backups kept)\n", s.rounds, setup.backups_kept);
  std::printf("  whole sets                          %5d\n", s.whole);
  std::printf("  mixed sets                          %5d\n", s.mixed);
  std::printf("  cut tables or lists                 %5d\n", s.cut);
  std::printf("  failed loads                        %5d\n", s.failed_loads);
  std::printf("  generation not the expected one     %5d\n", s.wrong_generation);
  std::printf("  load's line disagreeing with data/  %5d\n", s.disagreeing);
  std::printf("  newest backup not whole             %5d\n", s.partial_backup);
  std::printf("  child failures                      %5d\n", s.child_failures);
  std::printf("  kills during the child's first save %5d\n", s.first_save_kills);
  std::printf("\n  interrupted replacement   loaded the last save done   loaded the one after\n");
  for (Interrupted kind : {Interrupted::kNothing, Interrupted::kUndone, Interrupted::kFinished}) {
    auto at = s.outcomes.find(kind);
    std::array<int, 2> counts = at == s.outcomes.end() ? std::array<int, 2>{0, 0} : at->second;
    std::printf("  %-24s  %25d   %20d\n", NameOf(kind), counts[0], counts[1]);
  }
  std::printf("\n");
  for (const auto& [what, saves] : {std::pair{"first saves", &s.first_saves}, std::pair{"later saves", &s.later_saves}}) {
    if (saves->empty()) continue;
    auto [low, high] = std::minmax_element(saves->begin(), saves->end());
    std::printf("  children's %s: %zu done, median %.3f s (%.3f to %.3f)\n", what, saves->size(),
                bench::Median(*saves), *low, *high);
  }
  if (!s.delays.empty()) {
    auto [low, high] = std::minmax_element(s.delays.begin(), s.delays.end());
    std::printf("  kill delays: median %.0f ms (%.0f to %.0f)\n", bench::Median(s.delays) * 1000, *low * 1000,
                *high * 1000);
  }
  std::printf("  load average now: %s\n", bench::LoadAverage().c_str());
  std::printf("  %s\n", s.Passed() ? "PASSED" : "FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  WorldSize size = bench::LargeWorldSize();
  int rounds = 50;
  uint64_t seed = 1;
  unsigned backups_kept = 3;
  fs::path keep;
  fs::path child_home;

  CLI::App app{"Kills a saving process at random moments and checks that each load finds one whole save"};
  app.add_option("--rounds", rounds, "kills")->check(CLI::PositiveNumber);
  app.add_option("--seed", seed, "seed of the kill moments");
  app.add_option("--players", size.players, "players of a generated world");
  app.add_option("--npcs", size.npcs, "NPCs of a generated world");
  app.add_option("--items", size.items, "items of a generated world");
  app.add_option("--password-iterations", size.password_iterations, "iterations of a generated world's passwords")
      ->check(CLI::Range(1u, kMaxPasswordIterations));
  app.add_option("--backups", backups_kept, "earlier saves kept as backups by the child's saves")
      ->check(CLI::Range(1u, 100u));
  app.add_option("--keep", keep, "folder of the world (reused when it holds one), kept at the end");
  app.add_option("--child", child_home, "the saving child's mode (started by the soak)")->group("");
  CLI11_PARSE(app, argc, argv);

  if (!child_home.empty()) return RunChild(child_home, backups_kept);

  if (size.players == 0 || size.npcs == 0 || size.items == 0) {
    std::fprintf(stderr, "the world needs at least one player, one NPC and one item to carry the generation\n");
    return 2;
  }
  // The child writes into a pipe the parent may have stopped reading.
  std::signal(SIGPIPE, SIG_IGN);

  Setup setup;
  setup.backups_kept = backups_kept;
  const bool temporary = keep.empty();
  if (temporary) {
    std::string pattern = (fs::temp_directory_path() / "veyrune-save-kill-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
      return 2;
    }
    setup.home = pattern;
  } else {
    setup.home = fs::absolute(keep);
    fs::create_directories(setup.home);
  }

  static World world;
  GlobalLists lists;
  WorldStateOptions options{.log_pause = 0};
  if (!bench::LoadOrGenerateWorld(world, lists, setup.home, size, options)) return 2;
  AddMarkEntries(lists);
  MarkHolders holders = MarkHolders::Of(world);
  if (!holders.Complete()) {
    std::fprintf(stderr, "the world has no player, NPC or item to carry the generation\n");
    return 2;
  }
  std::optional<uint64_t> earlier = OneGeneration(ReadGenerations(holders, lists));
  setup.generation = earlier ? *earlier + 1 : 0;
  WriteGeneration(holders, lists, setup.generation);
  options.backups_kept = backups_kept;
  Clock::time_point start = Clock::now();
  SaveResult saved = WriteWorldStateFiles(world, lists, setup.home, options);
  setup.save_seconds = Seconds(Clock::now() - start);
  TheLog().Clear();
  if (!saved) {
    std::fprintf(stderr, "the first save failed: %s\n", saved.reason.c_str());
    return 2;
  }
  setup.counts = Counts::Of(world, lists);
  holders = {};
  world.Erase();
  lists.Clear();
  std::printf("world: %zu players, %zu NPCs, %zu items; saved as generation %llu in %.3f s; %zu cores usable\n",
              setup.counts.players - 1, setup.counts.npcs - 1, setup.counts.items - 1,
              static_cast<unsigned long long>(setup.generation), setup.save_seconds, UsableCores());
  std::printf("%5s %-6s %8s %5s %8s %8s %-13s %-9s %s\n", "round", "kill", "delay ms", "saves", "done", "loaded",
              "left on disk", "recovery", "result");
  std::fflush(stdout);

  std::mt19937_64 random(seed);
  Summary summary;
  for (int round = 1; round <= rounds; ++round) {
    ++summary.rounds;
    bool passed = false;
    try {
      passed = RunRound(round, setup, random, world, lists, summary);
    } catch (const std::exception& error) {
      ++summary.child_failures;
      std::printf("round %d FAILED: %s\n", round, error.what());
    }
    if (!passed) break;
  }
  PrintSummary(summary, setup);
  if (!summary.Passed()) {
    std::printf("the folder is kept: %s (the files as the kill left them: %s)\n", setup.home.c_str(),
                (setup.home / "soak-evidence").c_str());
    return 1;
  }
  if (temporary) fs::remove_all(setup.home);
  return 0;
}
