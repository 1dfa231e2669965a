#include "e2e_support.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>  // statfs on FreeBSD
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>  // TMPFS_MAGIC
#include <sys/statfs.h>
#include <sys/sysmacros.h>  // makedev; FreeBSD declares it in <sys/types.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/now_seconds.h"
#include "report/table.h"
#include "report_sample.h"
#include "target/memory_backing.h"
#include "target/target_device.h"

#ifdef IOTHRASH_HAVE_LIBPNG
#include <png.h>
#endif

extern char** environ;

namespace {

bool is_tmpfs(const struct statfs& file_system) {
#ifdef __linux__
  return file_system.f_type == TMPFS_MAGIC;
#else
  return strcmp(file_system.f_fstypename, "tmpfs") == 0;
#endif
}

// Reads what is there without blocking; returns false at end of file.
bool drain(int fd, std::string* into) {
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into->append(chunk, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) return false;
    return errno == EAGAIN || errno == EINTR;
  }
}

long count_newlines(const std::string& text) {
  return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// Runs `argv` and gives its exit status (-1 when a signal ended it), with
// what it wrote on either output in `output`.
int run_quietly(const std::vector<std::string>& argv, std::string* output = nullptr) {
  const run_result result = run_command(argv);
  if (output != nullptr) *output = result.out + result.err;
  return result.exit_status;
}

// Removes `path` and everything below it without following a link or
// entering a folder of another file system than `device`: should a mount be
// left below, it is kept and named in `why`.
bool remove_on_one_file_system(const std::filesystem::path& path, dev_t device, std::string* why) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (S_ISDIR(status.st_mode)) {
    if (status.st_dev != device) {
      *why = path.string() + " is another file system";
      return false;
    }
    bool emptied = true;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      emptied &= remove_on_one_file_system(entry.path(), device, why);
    }
    if (error) *why = path.string() + ": " + error.message();
    if (error || !emptied) return false;
  }
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) *why = path.string() + ": " + error.message();
  return !error;
}

}  // namespace

std::string iothrash_path() {
  // Tests built on one machine may run on another, where the program lies
  // elsewhere (a FreeBSD machine given a cross-built one).
  const char* given = getenv("IOTHRASH_TEST_PROGRAM");
  return given != nullptr && *given != '\0' ? given : IOTHRASH_PATH;
}

run_result run_command(const std::vector<std::string>& argv, const run_options& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  const bool out_to_pipe = options.stdout_path.empty() && options.stdout_fd < 0;
  if (out_to_pipe && pipe(out_pipe) != 0) abort();
  if (pipe(err_pipe) != 0) abort();

  std::vector<std::string> environment_entries;
  // An extra entry replaces the inherited one of its name: getenv() and
  // execvp() would find the first of two.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    const size_t equals = inherited.find('=');
    const std::string name = inherited.substr(0, equals + 1);
    bool replaced = false;
    for (const std::string& extra : options.environment) {
      replaced |= equals != std::string::npos && extra.starts_with(name);
    }
    if (!replaced) environment_entries.push_back(inherited);
  }
  for (const std::string& extra : options.environment) environment_entries.push_back(extra);
  std::vector<char*> envp;
  for (std::string& entry : environment_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  std::vector<char*> child_argv;
  for (std::string& argument : argv_copy) child_argv.push_back(argument.data());
  child_argv.push_back(nullptr);

  // Found before the fork: sysconf() need not be safe in the child.
  const long open_max = sysconf(_SC_OPEN_MAX);
  const int descriptor_limit =
      open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    setpgid(0, 0);  // so a timeout can kill everything it started
    // A job started in the background by a script inherits SIGINT ignored,
    // and ignored signals stay ignored across exec; a user's shell gives the
    // program the defaults, so the tests do too.
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = options.stdin_fd >= 0 ? options.stdin_fd : open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    if (out_to_pipe) {
      dup2(out_pipe[1], STDOUT_FILENO);
    } else if (options.stdout_fd >= 0) {
      dup2(options.stdout_fd, STDOUT_FILENO);
    } else {
      int out = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(127);
      dup2(out, STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    // The program inherits none of this process's descriptors. One call on
    // Linux 5.9 and FreeBSD 13 on; the loop only for older kernels.
    if (close_range(3, ~0u, 0) != 0) {
      for (int fd = 3; fd < descriptor_limit; ++fd) close(fd);
    }
    for (int fd : options.closed_descriptors) close(fd);
    // execvp() searches PATH and passes on `environ`; execvpe(), which takes
    // the environment as an argument, is a GNU extension.
    environ = envp.data();
    execvp(child_argv[0], child_argv.data());
    _exit(127);
  }

  if (out_to_pipe) close(out_pipe[1]);
  close(err_pipe[1]);
  if (out_to_pipe) fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);

  run_result result;
  const double deadline = now_seconds() + options.timeout_seconds;
  bool out_open = out_to_pipe;
  bool err_open = true;
  bool stop_sent = false;
  bool exited = false;
  int wait_status = 0;
  double reaped_at = 0;
  for (;;) {
    pollfd fds[2];
    int nr_fds = 0;
    if (out_open) fds[nr_fds++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[nr_fds++] = {err_pipe[0], POLLIN, 0};
    poll(fds, static_cast<nfds_t>(nr_fds), 20);
    if (out_open) out_open = drain(out_pipe[0], &result.out);
    if (err_open) err_open = drain(err_pipe[0], &result.err);

    if (!exited && options.stop_after_lines > 0 && !stop_sent) {
      const long nr_lines =
          out_to_pipe ? count_newlines(result.out) : count_newlines(read_file(options.stdout_path));
      if (nr_lines >= options.stop_after_lines) {
        kill(pid, options.stop_signal);
        stop_sent = true;
      }
    }
    if (!exited && !options.stop_after_error_text.empty() && !stop_sent &&
        result.err.find(options.stop_after_error_text) != std::string::npos) {
      kill(pid, options.stop_signal);
      stop_sent = true;
    }
    if (!exited && waitpid(pid, &wait_status, WNOHANG) == pid) {
      exited = true;
      reaped_at = now_seconds();
    }
    // Whatever the program left running still holds the pipes; give it a
    // moment, not for ever.
    if (exited && ((!out_open && !err_open) || now_seconds() > reaped_at + 2)) break;
    if (!exited && now_seconds() > deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      result.timed_out = true;
      waitpid(pid, &wait_status, 0);
      exited = true;
      reaped_at = now_seconds();
    }
  }
  kill(-pid, SIGKILL);  // anything of its group still alive
  if (out_to_pipe) close(out_pipe[0]);
  close(err_pipe[0]);
  if (WIFEXITED(wait_status)) result.exit_status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

run_result run_iothrash(const std::vector<std::string>& arguments, const run_options& options) {
  std::vector<std::string> argv = {iothrash_path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv, options);
}

strace_run run_iothrash_under_strace(const std::vector<std::string>& strace_options,
                                     const std::vector<std::string>& arguments,
                                     const run_options& options) {
  std::vector<std::string> argv = {"strace", "-qq", "-e", "signal=none"};
  argv.insert(argv.end(), strace_options.begin(), strace_options.end());
  argv.push_back(iothrash_path());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // In the AddressSanitizer build: the leak check at exit cannot run under
  // ptrace (and the program frees nothing by design).
  run_options traced_options = options;
  traced_options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  strace_run run;
  run.result = run_command(argv, traced_options);
  // strace's own complaints share standard error with the program, such as
  // "Failed to tamper" with a thread that the exit ended inside an injected
  // call; the program never starts a line with "strace: ".
  std::string program_err;
  for (size_t at = 0; at < run.result.err.size();) {
    const size_t end = std::min(run.result.err.find('\n', at), run.result.err.size() - 1) + 1;
    const std::string line = run.result.err.substr(at, end - at);
    (line.starts_with("strace: ") ? run.strace_messages : program_err) += line;
    at = end;
  }
  run.result.err = program_err;
  return run;
}

std::optional<report_line> parse_data_line(const std::string& line) {
  // The total, then each half's five figures after its bar.
  report_line figures;
  int consumed = 0;
  const int nr_read =
      sscanf(line.c_str(), "%lf |%lf %lf %lf %lf %lf |%lf %lf %lf %lf %lf%n", &figures[0],
             &figures[1], &figures[2], &figures[3], &figures[4], &figures[5], &figures[6],
             &figures[7], &figures[8], &figures[9], &figures[10], &consumed);
  if (nr_read != 11 || static_cast<size_t>(consumed) != line.size()) return std::nullopt;
  // The program's own formatter, given the figures read, must give the very
  // same text: that pins every width and separator to its definition, which
  // the unit tests hold to tests/report_sample.txt.
  char again[4096];
  const int length = format_report_line(
      again, sizeof again, figures[0], {figures[1], figures[2], figures[3], figures[4], figures[5]},
      {figures[6], figures[7], figures[8], figures[9], figures[10]});
  if (line + "\n" != std::string(again, static_cast<size_t>(length))) return std::nullopt;
  return figures;
}

std::vector<std::string> report_sample_lines() {
  return lines_of(kReportSample);
}

std::string source_path(const std::string& relative_path) {
  return std::string(IOTHRASH_SOURCE_DIR) + "/" + relative_path;
}

std::string plot_script_path() {
  return source_path("scripts/iothrash-plot");
}

std::string plot_awk_path() {
  return source_path("scripts/iothrash-plot.awk");
}

bool can_decode_png() {
#ifdef IOTHRASH_HAVE_LIBPNG
  return true;
#else
  return false;
#endif
}

png_picture read_png(const std::string& path) {
  png_picture picture;
#ifdef IOTHRASH_HAVE_LIBPNG
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    picture.error = image.message;
    return picture;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    picture.error = image.message;
    return picture;
  }
  picture.width = image.width;
  picture.height = image.height;
  for (size_t at = 0; at + 2 < rgb.size(); at += 3) {
    picture.pixels.push_back(static_cast<uint32_t>(rgb[at]) << 16 |
                             static_cast<uint32_t>(rgb[at + 1]) << 8 | rgb[at + 2]);
  }
#else
  picture.error = "built without libpng: cannot decode " + path;
#endif
  return picture;
}

bool have_program(const std::string& name) {
  // Looked up as execvp() would, without a shell: a minimal system may have none.
  auto runnable = [](const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name);
  const char* search = getenv("PATH");
  const std::string folders = search != nullptr ? search : "/bin:/usr/bin";
  for (size_t at = 0; at <= folders.size();) {
    const size_t colon = std::min(folders.find(':', at), folders.size());
    const std::string folder = folders.substr(at, colon - at);
    if (runnable((folder.empty() ? "." : folder) + "/" + name)) return true;
    at = colon + 1;
  }
  return false;
}

bool running_as_root() {
  return geteuid() == 0;
}

std::optional<std::vector<std::string>> as_ordinary_user() {
  if (!running_as_root()) return std::vector<std::string>{};
  if (!have_program("setpriv")) return std::nullopt;
  return std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

std::string folder_closed_to_others(const std::string& path) {
  std::filesystem::path folder = std::filesystem::absolute(path);
  for (;;) {
    struct stat status;
    if (stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & S_IXOTH) == 0) {
      return folder.string();
    }
    if (folder == folder.root_path()) return "";
    folder = folder.parent_path();
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& text) {
  const size_t end = text.find_last_not_of(" \n");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

const char* scratch_parent() {
  const char* given = getenv("TMPDIR");
  return given != nullptr && *given != '\0' ? given : "/tmp";
}

scratch_dir::scratch_dir(const char* parent) {
  const std::string folder = parent != nullptr ? parent : scratch_parent();
  std::string pattern = folder + "/iothrash-test-XXXXXX";
  // A read-only folder (the root of a small test system) is a broken test
  // set-up, to be said as such: not an abort that takes every test with it.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder in " + folder + ": " + strerror(errno));
  }
  path = pattern;
  struct stat status;
  device = stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// Never below a mount left there: a test that mounted something and failed
// to unmount it must not have it emptied. Tried again a little later: a
// traced run's last files can still be coming in while the tracer winds down
// after a failure.
scratch_dir::~scratch_dir() {
  std::string why;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (remove_on_one_file_system(path, device, &why)) return;
    usleep(200000);
  }
  ADD_FAILURE() << "could not remove " << path << ": " << why;
}

const char* direct_io_scratch_parent() {
  static const char* const parent = [] {
    char probe[] = "/dev/shm/iothrash-probe-XXXXXX";
    const int fd = mkstemp(probe);
    if (fd < 0) return scratch_parent();
    close(fd);
    const int direct_fd = open(probe, O_RDWR | O_DIRECT);
    unlink(probe);
    if (direct_fd < 0) return scratch_parent();
    close(direct_fd);
    return "/dev/shm";
  }();
  return parent;
}

const char* disk_scratch_parent() {
  struct statfs file_system;
  if (statfs(scratch_parent(), &file_system) == 0 && is_tmpfs(file_system)) return "/var/tmp";
  return scratch_parent();
}

bool write_file(const std::string& path, const std::string& contents) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  file.close();
  return !file.fail();
}

std::string record_report(const scratch_dir& scratch, const std::vector<std::string>& load,
                          const std::string& program) {
  static int nr_targets = 0;
  const std::string target =
      scratch.make_file("report-target-" + std::to_string(++nr_targets), 8 << 20);
  std::vector<std::string> argv = {program, target};
  argv.insert(argv.end(), load.begin(), load.end());
  const run_result result = run_command(argv);
  EXPECT_EQ(result.exit_status, 0) << program << ": " << result.err;
  EXPECT_EQ(result.err, storage_warning(target)) << program;
  return result.out;
}

bool make_sparse_file(const std::string& path, long long size_bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool sized = ftruncate(fd, size_bytes) == 0;
  close(fd);
  return sized;
}

bool make_written_file(const std::string& path, long long size_bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // Not zeros: a compressing file system would store those as holes.
  static const std::string block(1 << 20, '\xa5');
  bool written = true;
  for (long long done = 0; written && done < size_bytes;) {
    const size_t length = static_cast<size_t>(std::min<long long>(size_bytes - done, block.size()));
    written = write(fd, block.data(), length) == static_cast<ssize_t>(length);
    done += static_cast<long long>(length);
  }
  return close(fd) == 0 && written;
}

std::string scratch_dir::make_file(const std::string& name, long long size_bytes) const {
  const std::string file = path + "/" + name;
  if (!make_written_file(file, size_bytes)) {
    throw std::runtime_error("cannot write " + file + ": " + strerror(errno));
  }
  return file;
}

std::string scratch_dir::make_sparse(const std::string& name, long long size_bytes) const {
  const std::string file = path + "/" + name;
  if (!make_sparse_file(file, size_bytes)) {
    throw std::runtime_error("cannot make " + file + ": " + strerror(errno));
  }
  return file;
}

loop_device::loop_device(const std::string& backing_file, bool scan_partitions,
                         int sector_size_bytes, bool direct_io) {
  std::string output;
  std::vector<std::string> argv = {"losetup", "--find", "--show",
                                   direct_io ? "--direct-io=on" : "--direct-io=off"};
  if (scan_partitions) argv.push_back("--partscan");
  if (sector_size_bytes != 0) {
    argv.insert(argv.end(), {"--sector-size", std::to_string(sector_size_bytes)});
  }
  argv.push_back(backing_file);
  if (run_quietly(argv, &output) == 0) path = output.substr(0, output.find('\n'));
}

loop_device::~loop_device() {
  if (path.empty()) return;
  // A loop device keeps its read-only mark after it is detached, and the
  // next one attached under its name would refuse every write.
  if (run_quietly({"blockdev", "--setrw", path}) != 0) {
    ADD_FAILURE() << "could not clear the read-only mark of " << path;
  }
  if (run_quietly({"losetup", "-d", path}) != 0) ADD_FAILURE() << "could not detach " << path;
}

std::string partition_node(const loop_device& device, int number, const std::string& folder) {
  const std::string name = device.path.substr(device.path.rfind('/') + 1);
  const std::string numbers_file =
      "/sys/class/block/" + name + "/" + name + "p" + std::to_string(number) + "/dev";
  // The kernel does not always read the table when the device is attached;
  // partx asks it to (and fails, harmlessly, when it already has).
  std::string numbers = read_file(numbers_file);
  if (numbers.empty()) run_quietly({"partx", "-a", device.path});
  for (int attempt = 0; attempt < 50 && numbers.empty(); ++attempt) {
    usleep(100000);
    numbers = read_file(numbers_file);
  }
  unsigned major_number = 0, minor_number = 0;
  if (sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) != 2) return "";
  const std::string node = folder + "/" + name + "p" + std::to_string(number);
  if (mknod(node.c_str(), S_IFBLK | 0600, makedev(major_number, minor_number)) != 0) return "";
  return node;
}

namespace {

// mkfs.ext4 on `device`, then mount it on `point`: "" or what went wrong.
std::string make_and_mount_ext4(const std::string& device, const std::string& point) {
  std::string output;
  mkdir(point.c_str(), 0755);
  if (run_quietly({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", device},
                  &output) != 0) {
    return "mkfs.ext4: " + output;
  }
  if (run_quietly({"mount", device, point}, &output) != 0) {
    return "mount: " + output;
  }
  return "";
}

}  // namespace

mounted_ext4::mounted_ext4(const scratch_dir& where, long long image_bytes) {
  std::string output;
  if (run_quietly({"losetup", "--find", "--show", "--direct-io=on",
                   where.make_sparse("ext4.img", image_bytes)},
                  &output) != 0) {
    error = "losetup: " + output;
    return;
  }
  loop_path = output.substr(0, output.find('\n'));
  error = make_and_mount_ext4(loop_path, where.path + "/mnt");
  if (error.empty()) mount_point = where.path + "/mnt";
}

mounted_ext4::mounted_ext4(const std::string& device, const std::string& point) {
  error = make_and_mount_ext4(device, point);
  if (error.empty()) mount_point = point;
}

bool mounted_ext4::unmount() {
  bool unmounted = true;
  if (!mount_point.empty() && run_quietly({"umount", mount_point}) != 0) {
    // Something still holds it: detach it now, let the kernel finish later.
    run_quietly({"umount", "-l", mount_point});
    ADD_FAILURE() << "had to unmount " << mount_point << " lazily: something still held it";
    unmounted = false;
  }
  mount_point.clear();
  // Detached once the kernel lets it go, if it still holds it.
  if (!loop_path.empty() && run_quietly({"losetup", "-d", loop_path}) != 0) {
    ADD_FAILURE() << "could not detach " << loop_path;
  }
  loop_path.clear();
  return unmounted;
}

mounted_ext4::~mounted_ext4() {
  unmount();
}

std::string program_for_other_users(const scratch_dir& scratch) {
  const std::string copy = scratch.path + "/iothrash";
  chmod(scratch.path.c_str(), 0755);
  std::error_code error;
  std::filesystem::copy_file(iothrash_path(), copy,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error || chmod(copy.c_str(), 0755) != 0) return "";
  return copy;
}

void wait_for_the_first_line(const std::string& path, double timeout_seconds) {
  const double give_up_at = now_seconds() + timeout_seconds;
  while (lines_of(read_file(path)).size() < kNrHeaderLines + 1 && now_seconds() < give_up_at) {
    usleep(20000);
  }
}

bool reports_holes(const std::string& folder) {
  const std::string probe = folder + "/hole-probe";
  if (!make_sparse_file(probe, 1 << 20)) return false;
  const int fd = open(probe.c_str(), O_RDONLY);
  const bool reported = fd >= 0 && lseek(fd, 0, SEEK_HOLE) == 0;
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return reported;
}

std::string storage_warning(const std::string& target) {
  struct stat status;
  if (stat(target.c_str(), &status) != 0) return "";
  const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "";
  const target_judgement judgement = judge_target(target.c_str(), status, false);
  const std::string warning =
      memory_warning(target.c_str(), judge_memory_backing(fd, judgement), judgement.kind);
  close(fd);
  return warning;
}
