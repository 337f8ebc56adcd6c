// The user's preset folder: listing, lookup by name and atomic saving of new presets.
#include "bank.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_NAME = 64;

// "03-lead" -> 3, with the rest "lead"; -1 when the stem has no number prefix.
int number_prefix(const std::string &stem, std::string *rest = nullptr)
{
    // Counting stops after six digits, so the number given to atoi fits an int. A seventh digit
    // then stands where the dash is expected, and "1234567-x" counts as having no prefix.
    size_t digits = 0;
    while (digits < stem.size() && digits < 6 && std::isdigit(static_cast<unsigned char>(stem[digits]))) digits++;
    // "12" and "3lead" have no prefix. "03-" has one, number 3 with an empty rest. `rest` is left
    // untouched when -1 is returned.
    if (digits == 0 || digits >= stem.size() || stem[digits] != '-') return -1;
    if (rest) *rest = stem.substr(digits + 1);
    return std::atoi(stem.substr(0, digits).c_str());
}

std::string file_name_of(const std::string &name)
{
    std::string s = name;
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

} // namespace

// A variable that is set but empty counts as unset. With no usable HOME the path is relative to
// the current directory.
std::string user_preset_dir()
{
    if (const char *d = std::getenv("VEMO_PRESET_DIR"); d && *d) return d;
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x) return (fs::path(x) / "vemo" / "presets").string();
    const char *home = std::getenv("HOME");
    return (fs::path(home && *home ? home : ".") / ".config" / "vemo" / "presets").string();
}

std::vector<BankEntry> load_user_presets(const std::string &dir, Warnings &warnings)
{
    std::vector<BankEntry> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        // A missing folder is normal before the first save and stays silent; only something else
        // standing at that path earns a warning.
        if (fs::exists(dir, ec)) warnings.push_back(dir + ": the preset folder is not a folder; no user presets");
        return out;
    }
    std::vector<fs::path> files;
    // The error_code forms keep a listing failure from throwing: the loop ends, the warning below
    // gives the reason, and the files found so far are still loaded.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        // Temporary files of a save in progress begin with a dot.
        if (p.extension() == ".json" && p.filename().string()[0] != '.') files.push_back(p);
    }
    if (ec) warnings.push_back(dir + ": cannot list the preset folder: " + ec.message());
    // Directory iteration has no defined order. Paths compare as text, which is why
    // save_user_preset pads the number: "03-" comes before "10-".
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
        try {
            out.push_back({load_preset_file(f.string(), warnings), f.string()});
        } catch (const CliError &e) {
            warnings.push_back(std::string(e.what()) + "; skipped");
        }
    }
    return out;
}

std::vector<BankEntry> preset_bank(const std::string &dir, Warnings &warnings)
{
    std::vector<BankEntry> bank = load_user_presets(dir, warnings);
    // The empty file name marks a built-in; find_user_preset skips such entries, so it may also be
    // given this combined list.
    for (const Preset &p : builtin_presets()) bank.push_back({p, ""});
    return bank;
}

// The result points into `users` and is valid only while that vector is neither changed nor
// destroyed.
const BankEntry *find_user_preset(const std::vector<BankEntry> &users, const std::string &name)
{
    // The names inside the presets are tried over the whole list first, so a preset's own name
    // beats another's file name, whatever their order.
    for (const auto &e : users)
        if (!e.file.empty() && e.preset.name == name) return &e;
    for (const auto &e : users) {
        if (e.file.empty()) continue;
        const std::string stem = fs::path(e.file).stem().string();
        std::string rest;
        // "03-lead.json" answers to both "03-lead" and "lead".
        if (stem == name || (number_prefix(stem, &rest) >= 0 && rest == name)) return &e;
    }
    return nullptr;
}

void check_new_preset_name(const std::string &name, const std::vector<BankEntry> &users)
{
    if (name.empty()) throw CliError("empty name");
    if (name.size() > MAX_NAME) throw CliError("name longer than " + std::to_string(MAX_NAME) + " characters");
    if (name[0] == '.' || name[0] == ' ') throw CliError("a name begins with a letter or a digit");
    // A slash is refused here, so a name cannot lead the saved file into another folder. The cast
    // is needed because isalnum is undefined for negative char values.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(" -_.", c))
            throw CliError(std::string("'") + c + "' in a name (letters, digits, space, - _ . only)");
    if (find_builtin(name)) throw CliError("'" + name + "' is a built-in preset; choose another name");
    if (const BankEntry *e = find_user_preset(users, name))
        throw CliError("'" + name + "' is taken by " + e->file + "; choose another name");
}

std::string save_user_preset(const std::string &dir, const Preset &p)
{
    Warnings ignored;
    // Warnings about other files in the folder have no bearing on this save, so they are dropped.
    const std::vector<BankEntry> users = load_user_presets(dir, ignored);
    check_new_preset_name(p.name, users);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw CliError(dir + ": cannot create the preset folder: " + ec.message());
    // Every entry's number counts, not only those of .json files. Entries without a prefix give -1
    // and leave the 0, so the first save gets "01-"; gaps are not refilled: 01 and 05 lead to 06.
    int highest = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        highest = std::max(highest, number_prefix(it->path().stem().string()));
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", highest + 1);
    const std::string path = (fs::path(dir) / (prefix + file_name_of(p.name) + ".json")).string();
    // If another process saves under the same path after the scan above, this call fails instead
    // of overwriting its file.
    write_file_atomic(path, preset_to_json(p).dump(2) + "\n", false);
    return path;
}

void write_file_atomic(const std::string &path, const std::string &text, bool replace)
{
    const fs::path target(path);
    // The temporary file shares the target's folder because rename and link work only within one
    // file system. mkstemp fills in the X's in place, so `tmp` holds the real name afterwards.
    std::string tmp = (target.parent_path() / std::string(".").append(target.filename().string()).append(".XXXXXX")).string();
    const int fd = mkstemp(tmp.data());
    if (fd < 0) throw CliError(path + ": cannot write: " + std::strerror(errno));
    // mkstemp makes the file private; the result gets the mode any new file would.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // file gets mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // errno is kept before later calls can change it. EIO stands in when write stopped early
    // without setting an error.
    const int write_errno = done == text.size() ? 0 : errno ? errno : EIO;
    // The data is flushed to disk before the file gets its final name, so that a crash does not
    // leave that name on incomplete contents.
    const bool synced = write_errno == 0 && fsync(fd) == 0;
    const int sync_errno = errno;
    close(fd);
    if (!synced) {
        unlink(tmp.c_str());
        throw CliError(path + ": cannot write: " + std::strerror(write_errno ? write_errno : sync_errno));
    }
    // Without `replace`, a hard link is the one step that fails instead of replacing a file.
    const int rc = replace ? std::rename(tmp.c_str(), path.c_str()) : link(tmp.c_str(), path.c_str());
    const int rc_errno = errno;
    // After a successful link the file has two names, so the temporary one goes in that case too.
    // A successful rename has already used it up.
    if (rc != 0 || !replace) unlink(tmp.c_str());
    if (rc != 0)
        throw CliError(path + (rc_errno == EEXIST ? std::string(": a file of that name exists; not replaced")
                                                  : ": cannot write: " + std::string(std::strerror(rc_errno))));
}
