// The project's own scripts on a machine that lacks what they need: the
// README's two commands (demo.sh and tests/run_all.sh), which as root install
// the Debian packages they lack and otherwise name them, and the benchmark
// runner, which says why on standard error whenever it fails. Each runs from
// a copy in a scratch folder, so that none of them builds in this tree.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// Copies files of the source tree, by their paths below its top, into
// `scratch` at the same paths, all readable and searchable by every user.
void copy_from_source(const scratch_dir& scratch, const std::vector<std::string>& relative_paths) {
  chmod(scratch.path.c_str(), 0755);
  for (const std::string& relative_path : relative_paths) {
    const std::filesystem::path copy = std::filesystem::path(scratch.path) / relative_path;
    std::filesystem::create_directories(copy.parent_path());
    chmod(copy.parent_path().c_str(), 0755);
    std::filesystem::copy_file(source_path(relative_path), copy,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0644);
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// One of the package lists of scripts/debian_packages.sh, as bash reads it.
std::vector<std::string> listed_packages(const std::string& list_name) {
  const run_result listed =
      run_command({"bash", "-c", "source \"$1\" && echo \"${" + list_name + "[*]}\"", "bash",
                   source_path("scripts/debian_packages.sh")});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  return words_of(listed.out);
}

// A dpkg database in `scratch` that holds `packages` in `status` and no other
// package, for dpkg-query to read through DPKG_ADMINDIR; its folder.
std::string package_database(const scratch_dir& scratch, const std::vector<std::string>& packages,
                             const std::string& status) {
  std::string entries;
  for (const std::string& package : packages) {
    entries += "Package: " + package + "\nStatus: " + status +
               "\nVersion: 1\nArchitecture: all\nMaintainer: Nobody <nobody@example.org>\n"
               "Description: stands for the real package\n\n";
  }
  const std::string folder = scratch.path + "/dpkg";
  EXPECT_TRUE(write_file(folder + "/status", entries));
  chmod(folder.c_str(), 0755);
  chmod((folder + "/status").c_str(), 0644);
  return folder;
}

struct missing_packages_case {
  const char* name;
  const char* command;                // below the top of the source tree
  std::vector<std::string> packages;  // all the database holds
  const char* status;                 // what dpkg says of each of them
  std::vector<std::string> expected_missing;
};

// Not root, a command cannot install what it lacks: it prints the one command
// that would, and stops before it builds anything. A package counts as there
// when dpkg has it installed, whatever is wanted of it next.
TEST(Setup, CommandsNameWhatToInstallWhenNotRoot) {
  SKIP_UNLESS_PROGRAM("bash");
  SKIP_UNLESS_PROGRAM("dpkg-query");
  const std::optional<std::vector<std::string>> as_user = as_ordinary_user();
  if (!as_user) GTEST_SKIP() << "needs setpriv to drop root";
  const std::vector<std::string> build = listed_packages("build_packages");
  const std::vector<std::string> test = listed_packages("test_packages");
  ASSERT_FALSE(build.empty());
  ASSERT_FALSE(test.empty());
  std::vector<std::string> build_and_test = build;
  build_and_test.insert(build_and_test.end(), test.begin(), test.end());

  const missing_packages_case cases[] = {
      {"demo, nothing installed", "demo.sh", {}, "", build},
      {"demo, the build packages only unpacked", "demo.sh", build, "install ok unpacked", build},
      {"demo, the build packages removed but configured", "demo.sh", build,
       "deinstall ok config-files", build},
      {"demo, the build packages half installed", "demo.sh", build,
       "install reinstreq half-installed", build},
      {"tests, nothing installed", "tests/run_all.sh", {}, "", build_and_test},
      {"tests, the build packages installed", "tests/run_all.sh", build, "install ok installed",
       test},
      {"tests, the build packages held", "tests/run_all.sh", build, "hold ok installed", test},
      {"tests, the build packages to be removed", "tests/run_all.sh", build,
       "deinstall ok installed", test},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir scratch;
    copy_from_source(scratch, {"demo.sh", "tests/run_all.sh", "scripts/debian_packages.sh"});
    SKIP_UNLESS_ORDINARY_USER_CAN_ENTER(scratch.path);
    run_options options;
    options.environment = {"DPKG_ADMINDIR=" + package_database(scratch, c.packages, c.status)};
    std::vector<std::string> argv = *as_user;
    argv.insert(argv.end(), {"bash", scratch.path + "/" + c.command});
    const run_result result = run_command(argv, options);
    EXPECT_EQ(result.err, std::filesystem::path(c.command).filename().string() +
                              ": missing packages; as root, run: apt-get install " +
                              joined(c.expected_missing) + "\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
  }
}

struct bench_failure_case {
  const char* name;
  bool cmake_in_path;
  const char* expected_last_line;
};

// The benchmark runner ends every failure with one line that says what failed
// and what to do. Run from a copy with no source tree beside it, it fails at
// its first step, the build, long before it would measure anything.
TEST(Bench, RunnerSaysWhyItCannotBuild) {
  SKIP_UNLESS_PROGRAM("python3");
  // The interpreter by its own path: the runs below have a PATH of their own.
  const std::string python =
      trimmed(run_command({"python3", "-c", "import sys; print(sys.executable)"}).out);
  ASSERT_FALSE(python.empty());
  const bench_failure_case cases[] = {
      {"cmake missing", false,
       "bench/run: cmake is missing: install it (Debian: apt-get install cmake make g++)"},
      {"no source tree to build", true,
       "bench/run: cmake --preset default failed with status 1; cmake said why above"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir scratch;
    // The runner and the modules beside it that make it up.
    std::vector<std::string> runner = {"bench/run"};
    for (const auto& entry : std::filesystem::directory_iterator(source_path("bench")))
      if (entry.path().extension() == ".py")
        runner.push_back("bench/" + entry.path().filename().string());
    copy_from_source(scratch, runner);
    const std::string programs = scratch.path + "/programs";
    std::filesystem::create_directories(programs);
    if (c.cmake_in_path) std::filesystem::create_symlink(IOTHRASH_CMAKE, programs + "/cmake");
    run_options options;
    options.environment = {"PATH=" + programs};
    const run_result result = run_command({python, scratch.path + "/bench/run"}, options);
    const std::vector<std::string> said = lines_of(result.err);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), c.expected_last_line) << result.err;
    EXPECT_EQ(result.err.find("Traceback"), std::string::npos) << result.err;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
