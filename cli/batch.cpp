// Batch rendering: the parent forks one child per file, at most `jobs` at a time, and gathers what
// each prints, so that messages of parallel renders never interleave inside a line.
#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio_file.h"
#include "batch_names.h"
#include "ir_file.h"
#include "progress.h"
#include "signals.h"
#include "silent.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_STOPPED = 130;

struct Child {
    pid_t pid = -1;
    size_t file = 0;
    int out_fd = -1, err_fd = -1; // the child's stdout and stderr
    std::string out, err;
};

void write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// One slot per file in memory the children share with the parent.
class ProgressSlots {
public:
    explicit ProgressSlots(size_t files) : files_(files)
    {
        void *p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw CliError(std::string("cannot share memory with the renders: ") + std::strerror(errno));
        slots_ = new (p) SharedProgress[files];
    }
    ~ProgressSlots() { munmap(slots_, bytes()); }
    ProgressSlots(const ProgressSlots &) = delete;
    ProgressSlots &operator=(const ProgressSlots &) = delete;

    SharedProgress &operator[](size_t file) { return slots_[file]; }
    // Files' worth of input done, in thousandths: a finished file counts whole.
    int64_t permille(const std::vector<bool> &finished)
    {
        int64_t sum = 0;
        for (size_t f = 0; f < files_; f++) {
            const int64_t total = slots_[f].total.load(std::memory_order_relaxed);
            const int64_t done = slots_[f].done.load(std::memory_order_relaxed);
            sum += finished[f] ? 1000 : total > 0 ? 1000 * std::min(done, total) / total : 0;
        }
        return sum;
    }

private:
    size_t bytes() const { return std::max<size_t>(1, files_) * sizeof(SharedProgress); }
    size_t files_;
    SharedProgress *slots_ = nullptr;
};

// The child: one file through the single-file render, its lines to the pipes; never returns.
[[noreturn]] void render_in_child(const RenderOptions &o, const Preset &preset, int out_fd, int err_fd)
{
    int code = 0;
    try {
        const RenderResult r = render_file(o, preset, false);
        write_all(out_fd, render_summary(o, preset, r) + "\n");
    } catch (const CliError &e) {
        write_all(err_fd, std::string("vemo: ") + e.what() + "\n");
        code = EXIT_FAILED;
    } catch (const Interrupted &) {
        code = EXIT_STOPPED;
    } catch (const std::exception &e) {
        write_all(err_fd, "vemo: " + o.in + ": " + e.what() + "\n");
        code = EXIT_FAILED;
    }
    _exit(code); // no atexit handlers, no flush of buffers inherited from the parent
}

Child start_child(const RenderOptions &o, const Preset &preset, size_t file, SharedProgress &slot,
                  const std::vector<Child> &running)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0) throw CliError(std::string("cannot start a render: ") + std::strerror(errno));
    if (pipe(err_pipe) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        throw CliError(std::string("cannot start a render: ") + std::strerror(errno));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        throw CliError(std::string("cannot start a render: ") + std::strerror(errno));
    }
    if (pid == 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        for (const Child &c : running) { // the other renders' pipes: descriptors this one may need
            if (c.out_fd >= 0) close(c.out_fd);
            if (c.err_fd >= 0) close(c.err_fd);
        }
        mirror_progress(&slot);
        render_in_child(o, preset, out_pipe[1], err_pipe[1]);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    return Child{pid, file, out_pipe[0], err_pipe[0], {}, {}};
}

// Reads what is ready from the children's pipes; waits at most timeout_ms.
void read_pipes(std::vector<Child> &running, int timeout_ms)
{
    std::vector<pollfd> fds;
    std::vector<std::pair<Child *, bool>> owners; // the child, and whether the fd is its stdout
    for (Child &c : running) {
        if (c.out_fd >= 0) { fds.push_back({c.out_fd, POLLIN, 0}); owners.push_back({&c, true}); }
        if (c.err_fd >= 0) { fds.push_back({c.err_fd, POLLIN, 0}); owners.push_back({&c, false}); }
    }
    if (fds.empty()) return;
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return; // a signal or the timeout: the caller looks again
    for (size_t i = 0; i < fds.size(); i++) {
        if (fds[i].revents == 0) continue;
        auto [c, is_out] = owners[i];
        char buf[4096];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            (is_out ? c->out : c->err).append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fds[i].fd);
            (is_out ? c->out_fd : c->err_fd) = -1;
        }
    }
}

// Waits for a child whose pipes are closed; true when its file was written.
bool finish_child(Child &c, const std::string &input)
{
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {}
    std::fputs(c.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(c.err.c_str(), stderr);
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGINT && WTERMSIG(status) != SIGTERM)
        std::fprintf(stderr, "vemo: %s: the render ended on signal %d (%s); no output written\n", input.c_str(),
                     WTERMSIG(status), strsignal(WTERMSIG(status)));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The cores this process may run on (a container or taskset may allow fewer than the machine has).
int default_jobs()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) return CPU_COUNT(&cores);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

} // namespace

int cmd_render_batch(const BatchOptions &o)
{
    const std::vector<std::string> outputs = batch_outputs(o.inputs, o.out_dir);
    // The setting is checked once, before any file: a bad preset is one message, not one per file.
    Warnings warnings;
    const Preset preset = compose_preset(o.render.preset, o.render.sets, warnings);
    warn_silent_stages(preset.params, warnings);
    const std::string ir = render_ir(o.render, preset);
    if (!ir.empty()) {
        warn_ir_unheard(preset.params, ir, warnings);
        EngPtr probe = make_engine(48000, o.render.block, preset.params); // a bad response: one message
        load_ir_file(probe.get(), ir);
    }
    print_warnings(warnings);
    parse_bits(o.render.bits);

    const size_t total = o.inputs.size();
    size_t jobs = std::min(total, static_cast<size_t>(o.jobs > 0 ? o.jobs : default_jobs()));
    const auto start = std::chrono::steady_clock::now();
    Progress progress;
    ProgressSlots slots(total);
    std::vector<bool> finished(total, false);
    std::vector<Child> running;
    size_t next = 0, done = 0, written = 0;
    bool forwarded = false;
    while (done < total) {
        if (stop_requested() && !forwarded) {
            // Ctrl-C reaches the children through the terminal; a stop sent to this process alone not.
            for (const Child &c : running) kill(c.pid, SIGTERM);
            forwarded = true;
        }
        while (!stop_requested() && next < total && running.size() < jobs) {
            RenderOptions file = o.render;
            file.in = o.inputs[next];
            file.out = outputs[next];
            try {
                running.push_back(start_child(file, preset, next, slots[next], running));
            } catch (const CliError &e) {
                if (!running.empty()) {
                    jobs = running.size(); // out of processes or descriptors: as many at once as there are
                    break;
                }
                progress.clear();
                std::fprintf(stderr, "vemo: %s: %s\n", file.in.c_str(), e.what());
                finished[next] = true;
                done++;
            }
            next++;
        }
        if (running.empty()) break; // stopped before every file was started
        read_pipes(running, 100);
        for (auto it = running.begin(); it != running.end();) {
            if (it->out_fd >= 0 || it->err_fd >= 0) {
                ++it;
                continue;
            }
            progress.clear();
            written += finish_child(*it, o.inputs[it->file]) ? 1 : 0;
            finished[it->file] = true;
            done++;
            it = running.erase(it);
        }
        progress.input(slots.permille(finished), 1000 * static_cast<int64_t>(total));
    }
    progress.clear();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (stop_requested()) {
        std::fprintf(stderr, "vemo: interrupted; %zu of %zu files written, the others not\n", written, total);
        return EXIT_STOPPED;
    }
    std::printf("%s: %zu of %zu files written in %.2f s (%zu jobs)\n", o.out_dir.c_str(), written, total, wall, jobs);
    if (written < total) {
        std::fprintf(stderr, "vemo: %zu of %zu files failed\n", total - written, total);
        return EXIT_FAILED;
    }
    return 0;
}
