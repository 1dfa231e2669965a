"""Running the measured programs: one-line failures, and every output kept.

Each command a run makes leaves its standard output and error in the run's
raw-output folder, under a name that says which row, round and tool it was,
and a line in commands.txt with its arguments, exit status and CPU time.
"""

import os
import subprocess
import sys
import time


def say(text):
    print(text, file=sys.stderr, flush=True)


def last_line(text):
    lines = [line for line in (text or "").splitlines() if line.strip()]
    return lines[-1].strip() if lines else ""


def run_checked(argv, what_to_do, **options):
    """subprocess.run(check=True) whose failure is a RuntimeError of one line:
    the command, its status, its last line of error output when that was
    captured, and what to do."""
    try:
        return subprocess.run(argv, check=True, **options)
    except FileNotFoundError:
        raise RuntimeError(f"{argv[0]} is missing; {what_to_do}") from None
    except subprocess.CalledProcessError as failure:
        said = failure.stderr.decode(errors="replace") if isinstance(failure.stderr, bytes) \
            else failure.stderr
        reason = f": {last_line(said)}" if last_line(said) else ""
        raise RuntimeError(f"{' '.join(argv)} failed with status {failure.returncode}{reason}; "
                           f"{what_to_do}") from None


class RawOutputs:
    """The folder that keeps what every command of one run printed."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def log(self, name, argv, status, cpu_seconds, wall_seconds):
        with open(self.path("commands.txt"), "a") as commands:
            commands.write(f"{name}: status {status}, {cpu_seconds:.3f} s CPU, "
                           f"{wall_seconds:.3f} s wall: {' '.join(argv)}\n")


def run_and_wait(raw, name, argv, on_line=None, cwd=None):
    """Runs argv with stdout on a pipe; returns (stdout lines, CPU seconds).

    Standard output is kept as NAME.out and standard error, when there is
    any, as NAME.err in the raw-output folder. on_line(process, line,
    arrival_seconds) sees each line of standard output as it arrives. cwd is
    the folder it runs in (this one's when None).
    """
    out_path, err_path = raw.path(name + ".out"), raw.path(name + ".err")
    started = time.monotonic()
    # Standard error goes to a file: a pipe that nobody reads until the end
    # could fill and stall the run.
    with open(out_path, "w") as out, open(err_path, "w+") as errors:
        try:
            process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=errors, text=True,
                                       cwd=cwd)
        except OSError as error:
            raise RuntimeError(f"cannot run {argv[0]}: {error.strerror}") from None
        lines = []
        for line in process.stdout:
            out.write(line)
            lines.append(line.rstrip("\n"))
            if on_line:
                on_line(process, lines[-1], time.monotonic())
        _, wait_status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        errors.seek(0)
        error_text = errors.read()
    if not error_text:
        os.remove(err_path)
    cpu_seconds = usage.ru_utime + usage.ru_stime
    raw.log(name, argv, process.returncode, cpu_seconds, time.monotonic() - started)
    if process.returncode != 0:
        # All it said, then the one line that names the failure.
        if len(error_text.strip().splitlines()) > 1:
            say(error_text.rstrip())
        raise RuntimeError(f"{' '.join(argv)}: status {process.returncode}: "
                           f"{last_line(error_text)} (its output is in {raw.path(name)}.*)")
    return lines, cpu_seconds
