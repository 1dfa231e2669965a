// Running the built iothrash as a user would, for the end-to-end tests.
//
// Thread safety: run_command() and run_iothrash() may run in several threads
// at once (each child closes every descriptor it did not ask for before it
// execs); everything else is for the test's own thread.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>  // SIGINT, the default stop signal
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>  // dev_t

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "report/table.h"

// The program under test: $IOTHRASH_TEST_PROGRAM when set, else the one built.
std::string iothrash_path();

// What a finished (or stopped) run left behind.
struct run_result {
  int exit_status = -1;    // -1 when ended by a signal
  int signal = 0;          // the ending signal, 0 when it exited
  bool timed_out = false;  // killed with SIGKILL after the timeout
  std::string out;         // standard output (empty when it went to a file)
  std::string err;         // standard error
};

struct run_options {
  // Standard input: /dev/null unless a descriptor is given (it is dup'ed).
  int stdin_fd = -1;
  // Standard output: a pipe read into run_result::out, or this file when set
  // (a path such as /dev/full or a scratch file).
  std::string stdout_path;
  // Standard output to this descriptor instead (a terminal, say); -1: unused.
  int stdout_fd = -1;
  // SIGKILL after this long; the result says timed_out.
  double timeout_seconds = 30;
  // When > 0: send `stop_signal` once standard output (the pipe) or the file
  // at stdout_path holds this many newlines.
  int stop_after_lines = 0;
  // When not empty: send `stop_signal` once standard error holds this text.
  std::string stop_after_error_text;
  int stop_signal = SIGINT;
  // Extra environment entries, "NAME=value", each replacing any inherited
  // entry of its name.
  std::vector<std::string> environment;
  // Standard descriptors to close in the child, as a shell's >&- would.
  std::vector<int> closed_descriptors;
};

// Runs `argv` (argv[0] is the program to exec, looked up in PATH) and waits.
run_result run_command(const std::vector<std::string>& argv, const run_options& options = {});

// Runs iothrash with `arguments` after its name.
run_result run_iothrash(const std::vector<std::string>& arguments, const run_options& options = {});

// A run of iothrash under strace.
struct strace_run {
  run_result result;            // err holds the program's standard error alone
  std::string strace_messages;  // strace's own lines, "strace: ..."
};

// Runs iothrash with `arguments` under strace, quiet (-qq, no signals
// shown), with `strace_options` before the program: where the trace goes
// (-o), -f or -ff, -P, --seccomp-bpf, -e trace= and -e inject=. The caller
// skips the test when strace is missing.
strace_run run_iothrash_under_strace(const std::vector<std::string>& strace_options,
                                     const std::vector<std::string>& arguments,
                                     const run_options& options = {});

// The report's header lines, as the program counts them, in the type that
// line counts have here.
constexpr size_t kNrHeaderLines = kReportHeaderLines;

// One data line's eleven figures: total iops, then rate, min, avg, max and
// sdev of the reads (1..5) and of the writes (6..10).
using report_line = std::array<double, 11>;
constexpr int kReads = 1;
constexpr int kWrites = 6;
// Added to kReads or kWrites: the figures of one half of a line.
constexpr int kRate = 0, kMinMs = 1, kAvgMs = 2, kMaxMs = 3, kSdevMs = 4;

// The figures of `line` when it is exactly what the program's line format
// prints for them; nothing otherwise (a header, a cut line, a wrong width, a
// stray character).
std::optional<report_line> parse_data_line(const std::string& line);

// tests/report_sample.txt, the report exactly as the program prints it with
// glibc (whose NaN is "-nan"): its lines without their newlines, the three
// header lines first.
std::vector<std::string> report_sample_lines();

// A file of the source tree, by its path below the top folder.
std::string source_path(const std::string& relative_path);

// The plot script as it stands in the source tree, and its awk part beside it.
std::string plot_script_path();
std::string plot_awk_path();

// A PNG file as libpng decodes it.
struct png_picture {
  std::string error;  // why it could not be decoded; empty when it was
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint32_t> pixels;  // row by row, 0xRRGGBB (alpha dropped)
};

// False when the tests were built without libpng (Debian: libpng-dev).
bool can_decode_png();
png_picture read_png(const std::string& path);

// True when `name` is an executable in PATH (or, with a slash, at that path).
bool have_program(const std::string& name);
bool running_as_root();

// The command that runs the rest of a command line as an ordinary user:
// nothing when we are not root, setpriv to nobody when we are (root may write
// anything, has no thread limit, and installs what it lacks). No value when
// that cannot be done.
std::optional<std::vector<std::string>> as_ordinary_user();

// The first of `path` and the folders above it that users other than its
// owner cannot enter, such as a TMPDIR in /root; empty when there is none.
// What an ordinary user runs or reads must lie where this is empty.
std::string folder_closed_to_others(const std::string& path);

// Waits until the file at `path` holds the header and a first data line (a
// run is surely loading its target then), or `timeout_seconds` have passed.
void wait_for_the_first_line(const std::string& path, double timeout_seconds = 25);

// Splits text into lines without their newlines (a last partial line kept).
std::vector<std::string> lines_of(const std::string& text);

// `text` without the blanks and newlines at its end, as a command's one
// line of output.
std::string trimmed(const std::string& text);

// Whitespace-separated words of `text`, so that two wrappings of one text
// compare equal.
std::vector<std::string> words_of(const std::string& text);

// Reads a whole file; empty when it cannot.
std::string read_file(const std::string& path);

// Creates or replaces `path` (and the folders above it) with `contents`;
// false when it cannot.
bool write_file(const std::string& path, const std::string& contents);

// Creates or empties `path` and sizes it to `size_bytes` without writing
// (sparse); false when either fails.
bool make_sparse_file(const std::string& path, long long size_bytes);

// Creates or replaces `path` with `size_bytes` bytes written (no hole);
// false when it cannot.
bool make_written_file(const std::string& path, long long size_bytes);

// Whether the file system of `folder` tells where a file's holes are.
bool reports_holes(const std::string& folder);

// Where scratch folders go unless a test says: $TMPDIR, else /tmp.
const char* scratch_parent();

// A scratch folder, removed with everything in it when the test ends, never
// below a file system mounted in it. A folder or file that cannot be made
// throws, which fails the test with the reason.
struct scratch_dir {
  explicit scratch_dir(const char* parent = nullptr);  // nullptr: scratch_parent()
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  // A file of `size_bytes` under the folder, written whole, returning its
  // path: reads of a hole would never reach the disk, and the program warns.
  std::string make_file(const std::string& name, long long size_bytes) const;
  // The same without writing it: all hole.
  std::string make_sparse(const std::string& name, long long size_bytes) const;
  std::string path;
  dev_t device = 0;  // of the folder's file system
};

// The standard output of a real run that exits by itself: `program` (a path,
// or a name looked up in PATH) on a fresh 8 MiB target in `scratch`
// with `load` (nr_threads to nr_samples) after it. The run is expected to
// succeed quietly.
std::string record_report(const scratch_dir& scratch, const std::vector<std::string>& load,
                          const std::string& program = iothrash_path());

// What iothrash says of `target` on standard error before it runs, by its
// own judgement of the storage: the warning for a target that memory holds
// (a file on tmpfs, say), or nothing. For tests of other things, run on such
// targets.
std::string storage_warning(const std::string& target);

// A folder for scratch targets that takes direct I/O: /dev/shm when its
// tmpfs does (fast), else scratch_parent().
const char* direct_io_scratch_parent();

// A folder on a file system that keeps its files on a disk, for the files
// behind loop devices (a loop device over a file in memory is memory, and
// the program says so): scratch_parent(), unless that is a tmpfs, then
// /var/tmp.
const char* disk_scratch_parent();

// A loop block device over a file, detached when the test ends, its
// read-only mark cleared first. With direct I/O on (`direct_io`), it is a
// disk to the program, not the page cache of its file: put the file on a
// file system that takes direct I/O and keeps it on a disk, such as ext4
// (disk_scratch_parent()). With `scan_partitions`, the kernel reads the
// file's partition table and makes a block device of each partition (named
// by partition_node()); `sector_size_bytes`, when not 0, is its logical
// sector size.
struct loop_device {
  explicit loop_device(const std::string& backing_file, bool scan_partitions = false,
                       int sector_size_bytes = 0, bool direct_io = true);
  ~loop_device();
  loop_device(const loop_device&) = delete;
  loop_device& operator=(const loop_device&) = delete;
  std::string path;  // empty when it could not be attached
};

// A device node in `folder` for partition `number` of `device`, made from the
// numbers the kernel gives it (no udev needed); empty when it has none.
std::string partition_node(const loop_device& device, int number, const std::string& folder);

// A new ext4 file system, mounted; unmounted when the test ends. Made with
// every inode table and the journal written at once, so that nothing writes
// to it in the background once it is mounted.
struct mounted_ext4 {
  // An image of `image_bytes` in `where`, on a loop device of its own with
  // direct I/O on (as mount -o loop's has it off, and the program would warn
  // of the page cache), mounted on where/mnt; detached when it is unmounted.
  mounted_ext4(const scratch_dir& where, long long image_bytes);
  // Made on `device` (a block device), mounted on `mount_point` (created).
  mounted_ext4(const std::string& device, const std::string& mount_point);
  ~mounted_ext4();
  mounted_ext4(const mounted_ext4&) = delete;
  mounted_ext4& operator=(const mounted_ext4&) = delete;
  // Unmounts it now; false (and a test failure) when it cannot.
  bool unmount();
  std::string mount_point;  // empty when it could not be mounted, or is unmounted
  std::string error;        // why not
  std::string loop_path;    // the image's loop device; empty once detached
};

// A copy of the program that any user can run, in `scratch` (made searchable
// for all): the checkout it was built in may sit in a folder only its owner
// can enter, such as /root or one made by mktemp -d.
std::string program_for_other_users(const scratch_dir& scratch);

// Skips the test unless it runs as root.
#define SKIP_UNLESS_ROOT()                                \
  do {                                                    \
    if (!running_as_root()) GTEST_SKIP() << "needs root"; \
  } while (0)

// Skips the test when it drops root (see as_ordinary_user()) and the user it
// becomes cannot reach `path`.
#define SKIP_UNLESS_ORDINARY_USER_CAN_ENTER(path)                                             \
  do {                                                                                        \
    const std::string closed_folder = running_as_root() ? folder_closed_to_others(path) : ""; \
    if (!closed_folder.empty()) {                                                             \
      GTEST_SKIP() << "an ordinary user cannot enter " << closed_folder << " on the way to "  \
                   << path << " (set TMPDIR to a folder that all may enter)";                 \
    }                                                                                         \
  } while (0)

// Skips the test unless the tests can decode a PNG.
#define SKIP_UNLESS_PNG_DECODER()                                                        \
  do {                                                                                   \
    if (!can_decode_png()) GTEST_SKIP() << "needs libpng (Debian: libpng-dev) at build"; \
  } while (0)

// Skips the test unless `program` is in PATH.
#define SKIP_UNLESS_PROGRAM(program)                                         \
  do {                                                                       \
    if (!have_program(program)) GTEST_SKIP() << "needs " program " in PATH"; \
  } while (0)
