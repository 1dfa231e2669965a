# iothrash-plot.awk: reads the reports named in the environment and writes
# the gnuplot script that draws them; run by iothrash-plot, which checks the
# names and hands the script to gnuplot. Plain POSIX awk: FreeBSD's awk runs
# it as well as mawk and gawk do.
#
# Input, from the environment: IOTHRASH_PLOT_NR_REPORTS; for each report f
# from 1, IOTHRASH_PLOT_REPORT_f (its name as given), IOTHRASH_PLOT_PATH_f
# (a path awk cannot take for an assignment or for standard input) and
# IOTHRASH_PLOT_UNFINISHED_f (1 when its last line lacks its newline);
# IOTHRASH_PLOT_OUT, IOTHRASH_PLOT_INTERVAL and IOTHRASH_PLOT_INTERVAL_NOTE;
# for a summary, IOTHRASH_PLOT_SUMMARY (1), each report's threads in
# IOTHRASH_PLOT_THREADS_f and the bound of its knee in IOTHRASH_PLOT_BOUND_US.
function quoted(text) {
  gsub(/'/, "''", text)
  return "'" text "'"
}
function is_figure(text) {
  return text ~ /^-?[0-9]+\.[0-9]$/ || text == "inf" || text ~ /^-?nan$/
}
# The five figures of one half (rate min avg max sdev), one blank apart, or
# "" when the text is no such half.
function parse_half(text,    half, n, i, figures) {
  n = split(text, half, " ")
  if (n != 5) return ""
  figures = ""
  for (i = 1; i <= 5; i++) {
    if (!is_figure(half[i])) return ""
    figures = figures (i > 1 ? " " : "") half[i]
  }
  return figures
}
# A sample line's eleven figures as the report writes them (the total, then
# the reads' five and the writes' five), one blank apart, or "" when the
# line is no sample line. Split them with split(figures, f, " "): f[1] is the
# total, f[2..6] the reads', f[7..11] the writes'.
function parse_line(line,    parts, total, reads, writes) {
  if (split(line, parts, "|") != 3) return ""
  total = parts[1]
  gsub(/ /, "", total)
  if (!is_figure(total)) return ""
  reads = parse_half(parts[2])
  writes = parse_half(parts[3])
  if (reads == "" || writes == "") return ""
  return total " " reads " " writes
}
# The report's three header lines, as iothrash prints them, before the first
# sample line and once a page.
function is_header(line) {
  return line == "  total |  read:         latency (ms)       |  write:        latency (ms)" ||
         line == "   iops |   iops   min    avg    max   sdev |   iops   min    avg    max   sdev" ||
         line == "--------+-----------------------------------+----------------------------------"
}
# The length of the prefix of a line of combined output, "host: line", or 0
# when the line has none. No line of a report has a colon before its first
# blank, so none is taken for one of these.
function prefix_length(line) {
  return match(line, /^ *[^ :|]+: /) ? RLENGTH : 0
}
# The host that the prefix, the first `size` characters of the line, names.
function prefix_host(line, size,    host) {
  host = substr(line, 1, size - 2)
  sub(/^ +/, "", host)
  return host
}
# A report's name in the legend: its file name without folders and extension.
function label_of(report,    base) {
  base = report
  sub(/.*\//, "", base)
  if (base ~ /.\./) sub(/\.[^.]*$/, "", base)
  return base
}
# The host of a series of combined output, from its key (report, host).
function host_of(key,    parts) {
  split(key, parts, SUBSEP)
  return parts[2]
}
# The run of digits, or of other characters, that `text` begins with.
function leading_run(text) {
  if (text ~ /^[0-9]/) match(text, /^[0-9]+/)
  else match(text, /^[^0-9]+/)
  return substr(text, 1, RLENGTH)
}
# Names in natural order: runs of digits by their value, so that t2 comes
# before t10 and client2 before client10; the rest by its characters.
function natural_before(a, b,    chunk_a, chunk_b) {
  while (a != "" && b != "") {
    chunk_a = leading_run(a)
    chunk_b = leading_run(b)
    a = substr(a, length(chunk_a) + 1)
    b = substr(b, length(chunk_b) + 1)
    if (chunk_a ~ /^[0-9]/ && chunk_b ~ /^[0-9]/) {
      if (chunk_a + 0 != chunk_b + 0) return chunk_a + 0 < chunk_b + 0
      if (chunk_a != chunk_b) return length(chunk_a) > length(chunk_b)
    } else if (chunk_a != chunk_b) {
      return chunk_a < chunk_b
    }
  }
  return a == "" && b != ""
}
# One line of report `f` that belongs to the series `key`: a header, a sample,
# or a line held back, since only a series' last line may be cut short. A
# sample's figures are kept as the report writes them, digit for digit.
function take(f, key, text, line_number,    i, figures, fig) {
  if (key in held_line) {
    if (!(key in refused_line)) refused_line[key] = held_line[key]
    return
  }
  if (!(key in series_n)) {
    series_n[key] = 0
    nr_keys[f]++
    keys[f, nr_keys[f]] = key
  }
  if (is_header(text)) return
  figures = parse_line(text)
  if (figures == "") {
    held_line[key] = line_number
    held_text[key] = text
    return
  }
  split(figures, fig, " ")
  i = ++series_n[key]
  total[key, i] = fig[1]
  rate[key, i, "read"] = fig[2]
  low[key, i, "read"] = fig[3]
  mean[key, i, "read"] = fig[4]
  high[key, i, "read"] = fig[5]
  rate[key, i, "write"] = fig[7]
  low[key, i, "write"] = fig[8]
  mean[key, i, "write"] = fig[9]
  high[key, i, "write"] = fig[10]
  if (i > most_samples) most_samples = i
}
# Whether an operation of `kind` completed in line i: when none did, its mean
# is nan and its minimum inf.
function completed(key, i, kind) {
  return mean[key, i, kind] !~ /nan/
}
# Report `f`, all of it; ends the script with a message if it is no report.
function read_report(f,    report, path, line, status, line_number, key, combined, first,
                     i, j, k, s, swap, prefix) {
  report = ENVIRON["IOTHRASH_PLOT_REPORT_" f]
  path = ENVIRON["IOTHRASH_PLOT_PATH_" f]
  combined = 0
  while ((status = (getline line < path)) > 0) {
    line_number++
    # Combined output when the first line is a report's line after a prefix.
    prefix = prefix_length(line)
    if (line_number == 1)
      combined = prefix > 0 && (is_header(substr(line, prefix + 1)) || parse_line(substr(line, prefix + 1)) != "")
    if (!combined) {
      take(f, f SUBSEP, line, line_number)
    } else if (prefix > 0) {
      take(f, f SUBSEP prefix_host(line, prefix), substr(line, prefix + 1), line_number)
    } else {
      # A line without a prefix belongs to no host.
      take(f, f SUBSEP SUBSEP, "", line_number)
    }
  }
  close(path)
  if (status < 0) {
    printf "%s: %s: cannot be read\n", me, report > "/dev/stderr"
    exit 1
  }
  # A line held back is refused, unless it is the unfinished last line of an
  # interrupted run, or in combined output a host's last line cut short
  # (the tool adds the newline the host never printed).
  first = 0
  for (k = 1; k <= nr_keys[f]; k++) {
    key = keys[f, k]
    if ((key in held_line) && !(key in refused_line) &&
        !(held_line[key] == line_number && ENVIRON["IOTHRASH_PLOT_UNFINISHED_" f] == 1) &&
        !(combined && key != f SUBSEP SUBSEP && held_text[key] ~ /^[-0-9. |a-z]+$/))
      refused_line[key] = held_line[key]
    if (key in refused_line && (first == 0 || refused_line[key] < first)) first = refused_line[key]
  }
  if (first) {
    printf "%s: %s: line %d is not a line of an iothrash report\n", me, report, first > "/dev/stderr"
    exit 1
  }
  if (!combined) {
    if (series_n[f SUBSEP] == 0) {
      printf "%s: %s: no sample lines\n", me, report > "/dev/stderr"
      exit 1
    }
    series_key[++nr_series] = f SUBSEP
    series_label[nr_series] = label_of(report)
    series_threads[nr_series] = threads_of(f)
    whole[f] = f SUBSEP
    nr_hosts[f] = 1
    return
  }
  # Hosts in the order of their names, whatever order their lines came in.
  s = nr_series
  for (k = 1; k <= nr_keys[f]; k++) {
    key = keys[f, k]
    if (key == f SUBSEP SUBSEP) continue
    if (series_n[key] == 0) {
      printf "%s: %s: no sample lines from %s\n", me, report, host_of(key) > "/dev/stderr"
      exit 1
    }
    series_key[++nr_series] = key
    for (i = nr_series; i > s + 1 && natural_before(host_of(series_key[i]), host_of(series_key[i - 1])); i--) {
      swap = series_key[i]; series_key[i] = series_key[i - 1]; series_key[i - 1] = swap
    }
  }
  # Line n of every host covers about the same seconds: their totals add up.
  nr_sums++
  sum_file[nr_sums] = f
  sum_n[nr_sums] = 0
  for (j = s + 1; j <= nr_series; j++) {
    key = series_key[j]
    for (i = 1; i <= series_n[key]; i++) sum_total[nr_sums, i] += total[key, i]
    if (series_n[key] > sum_n[nr_sums]) sum_n[nr_sums] = series_n[key]
  }
  for (i = 1; i <= sum_n[nr_sums]; i++) sum_total[nr_sums, i] = sprintf("%.1f", sum_total[nr_sums, i])
  sum_label[nr_sums] = (nr_reports > 1 ? label_of(report) ": " : "") "all hosts"
  # Each host's label names its report too when there are several; each host
  # ran the command with the threads given for the file.
  for (j = s + 1; j <= nr_series; j++) {
    series_label[j] = (nr_reports > 1 ? label_of(report) ": " : "") host_of(series_key[j])
    series_threads[j] = threads_of(f)
  }
  whole[f] = sum_hosts(f, s + 1, nr_series)
  nr_hosts[f] = nr_series - s
}
# The hosts of report `f`, series `first` to `last`, as one series: for each
# line number, their rates added, the smallest minimum and the largest
# maximum of any host, and their means weighted by each host's operations,
# as one report of the load the storage served would read. Returns its key.
function sum_hosts(f, first, last,    key, i, j, k, kind, host, sum, operations, weighted, lowest, highest, any_mean) {
  key = "all" SUBSEP f
  series_n[key] = 0
  for (j = first; j <= last; j++) if (series_n[series_key[j]] > series_n[key]) series_n[key] = series_n[series_key[j]]
  for (i = 1; i <= series_n[key]; i++) {
    sum = 0
    for (j = first; j <= last; j++) if (i <= series_n[series_key[j]]) sum += total[series_key[j], i]
    total[key, i] = sprintf("%.1f", sum)
    for (k = 1; k <= 2; k++) {
      kind = kinds[k]
      operations = weighted = 0
      lowest = highest = any_mean = ""
      for (j = first; j <= last; j++) {
        host = series_key[j]
        if (i > series_n[host]) continue
        operations += rate[host, i, kind]
        if (!completed(host, i, kind)) continue
        weighted += rate[host, i, kind] * mean[host, i, kind]
        if (any_mean == "") any_mean = mean[host, i, kind]
        lowest = smaller(lowest, low[host, i, kind])
        highest = larger(highest, high[host, i, kind])
      }
      rate[key, i, kind] = sprintf("%.1f", operations)
      if (highest == "") {
        low[key, i, kind] = "inf"
        mean[key, i, kind] = "nan"
        high[key, i, kind] = "0.0"
      } else {
        low[key, i, kind] = lowest
        mean[key, i, kind] = operations > 0 ? sprintf("%.10g", weighted / operations) : any_mean
        high[key, i, kind] = highest
      }
    }
  }
  return key
}
# The threads report `f` ran with, or "" when not told.
function threads_of(f) {
  return ENVIRON["IOTHRASH_PLOT_THREADS_" f]
}
# Little's law for a closed loop of one operation in flight per thread: the
# mean latency of all operations, in µs, or "" at no rate.
function derived_us(threads, total_rate) {
  return total_rate + 0 > 0 ? sprintf("%.10g", threads * 1e6 / total_rate) : ""
}
# `text` in double quotes, for gnuplot strings that hold a newline.
function double_quoted(text,    lines, n, i, joined) {
  gsub(/\\/, "\\\\", text)
  gsub(/"/, "\\\"", text)
  n = split(text, lines, "\n")
  joined = lines[1]
  for (i = 2; i <= n; i++) joined = joined "\\n" lines[i]
  return "\"" joined "\""
}
# `text` broken into lines of at most `width` characters at its blanks,
# joined by newlines.
function wrapped(text, width,    words, n, i, line, lines) {
  n = split(text, words, " ")
  line = lines = ""
  for (i = 1; i <= n; i++) {
    if (line != "" && length(line) + 1 + length(words[i]) > width) {
      lines = lines line "\n"
      line = ""
    }
    line = line (line == "" ? "" : " ") words[i]
  }
  return lines line
}
# Screen coordinates of a pixel column, and of a pixel row from the top.
function sx(px) {
  return sprintf("%.5f", px / width)
}
function sy(px) {
  return sprintf("%.5f", 1 - px / height)
}
# A latency in ms for the log axis: printed 0.0 means below 0.05 ms, drawn
# on the axis floor.
function on_axis(ms) {
  return ms + 0 < floor ? floor : ms
}
# The same for a figure that may be NaN, none, which gnuplot leaves out.
function on_axis_or_none(ms) {
  return ms == "NaN" ? ms : on_axis(ms)
}
# The smallest of 1, 2 and 5 times a power of ten that cuts `span` into at
# most `most` steps.
function nice_step(span, most,    base) {
  base = 10 ^ int(log(span / most) / log(10) - 1)
  while (span / base > most) {
    if (span / (2 * base) <= most) return 2 * base
    if (span / (5 * base) <= most) return 5 * base
    base *= 10
  }
  return base
}
# The smallest of 1, 2 and 5 times a power of ten from `value` up.
function nice_above(value,    base) {
  base = 10 ^ int(log(value) / log(10) - 1)
  while (base < value) {
    if (2 * base >= value) return 2 * base
    if (5 * base >= value) return 5 * base
    base *= 10
  }
  return base
}
# The largest of 1, 2 and 5 times a power of ten up to `value`.
function nice_below(value,    base) {
  base = 10 ^ (int(log(value) / log(10)) + 1)
  while (base > value) {
    if (base / 2 <= value) return base / 2
    if (base / 5 <= value) return base / 5
    base /= 10
  }
  return base
}
# A rate as the axis labels it: 600k, 1.4M.
function with_prefix(value) {
  if (value >= 1e9) return sprintf("%gG", value / 1e9)
  if (value >= 1e6) return sprintf("%gM", value / 1e6)
  if (value >= 1e3) return sprintf("%gk", value / 1e3)
  return sprintf("%g", value)
}
# gnuplot's lines for a rate axis from 0 to above `highest`, with at most
# `most` labels, on the y axis unless `axis` says "x", labelled with
# prefixes unless `plain`.
function rate_axis(highest, most, axis, plain,    top, step, tics, i) {
  if (axis == "") axis = "y"
  top = highest > 0 ? highest * 1.08 : 1
  step = nice_step(top, most)
  top = step * int(top / step + 0.999999)
  tics = ""
  for (i = 0; i * step <= top * 1.000001; i++)
    tics = tics sprintf(", '%s' %.10g", plain ? sprintf("%g", i * step) : with_prefix(i * step), i * step)
  return sprintf("unset logscale %s\nset %srange [0:%.10g]\nset %stics (%s)", axis, axis, top, axis, substr(tics, 3))
}
# gnuplot's lines for a log axis from `low` to `high` with labels at 1, 2
# and 5 times the powers of ten, or at 1 and 3, or at 1 alone, whichever is
# the finest that keeps within `most` labels; `floor_label`, when given,
# labels `low`.
function log_axis(low, high, most, floor_label,    sets, nr_sets, k, chosen, n, tics, marks, j, base, value, bottom) {
  nr_sets = split("1,2,5 1,3 1", sets, " ")
  for (k = 1; k <= nr_sets; k++) {
    n = 0
    tics = ""
    split(sets[k], marks, ",")
    for (base = 10 ^ int(log(low) / log(10) - 1); base <= high; base *= 10) {
      for (j = 1; j in marks; j++) {
        value = marks[j] * base
        if (value < low * 0.999999 || value > high * 1.000001) continue
        # The floor's label needs room of its own.
        if (floor_label != "" && value < low * (high / low) ^ (0.6 / most)) continue
        n++
        tics = tics sprintf(", '%g' %.10g", value, value)
      }
    }
    if (n <= most) break
  }
  # What lies on the floor is drawn a little above the graph's lower edge,
  # where the border would hide it.
  bottom = low
  if (floor_label != "") {
    tics = sprintf(", '%s' %.10g", floor_label, low) tics
    bottom = low / (high / low) ^ 0.04
  }
  return sprintf("set logscale y\nset yrange [%.10g:%.10g]\nset ytics (%s)", bottom, high, substr(tics, 3))
}
# The pixel rows of the panels, top and bottom of each, one blank apart:
# below `top` pixels of titles, each panel under a strip for its key, the
# weights sharing what `bottom` pixels of axis labels and legend leave.
function layout(top, bottom, weights,    w, n, i, sum, room, y, rows, h) {
  n = split(weights, w, " ")
  sum = 0
  for (i = 1; i <= n; i++) sum += w[i]
  room = height - top - bottom - n * strip - (n - 1) * gap
  y = top
  rows = ""
  for (i = 1; i <= n; i++) {
    h = int(room * w[i] / sum)
    rows = rows sprintf("%d %d ", y + strip, y + strip + h)
    y += strip + h + gap
  }
  return rows
}
function margins(top_row, bottom_row) {
  printf "set lmargin at screen %s\nset rmargin at screen %s\n", sx(left), sx(right)
  printf "set tmargin at screen %s\nset bmargin at screen %s\n", sy(top_row), sy(bottom_row)
}
# A panel's key, on one line in the strip above it.
function strip_key(top_row) {
  printf "set key at screen %s, screen %s left top horizontal maxrows 1 samplen 3 width 2\n", sx(left), sy(top_row - strip + 2)
}
function datablock_start(name) {
  print "$" name " << EOD"
}
# Rows for line i of a series, which stands for the interval that ends at
# its time: one at the interval's start and one at its end, so that lines
# draw it as a step.
function step_rows(i, text) {
  return sprintf("%.10g %s\n%.10g %s", (i - 1) * interval, text, i * interval, text)
}
function begin_picture(title,    lines, n, i) {
  print "set terminal pngcairo size " width "," height " font 'sans,10' noenhanced"
  print "set output " quoted(ENVIRON["IOTHRASH_PLOT_OUT"])
  print "set multiplot"
  print "set grid"
  print "set style fill transparent solid 0.3 noborder"
  n = split(wrapped(title, 140), lines, "\n")
  for (i = 1; i <= n; i++)
    printf "set label %d %s at screen 0.5, screen %s center\n", 100 + i, quoted(lines[i]), sy(12 + 15 * (i - 1))
  return 6 + 15 * n
}
# What draws no data in a panel, so that its axes and key stand all the same.
function plot_or_note(plots, note) {
  if (plots == "") {
    printf "set label 1 %s at graph 0.5, 0.5 center\n", quoted(note)
    plots = ", NaN notitle"
  }
  print "plot " substr(plots, 3)
  print "unset label"
}
function end_picture() {
  print "unset multiplot"
  print "set output"
}
# Whether any line of the series has an operation of `kind`.
function has_kind(key, kind,    i) {
  for (i = 1; i <= series_n[key]; i++) if (rate[key, i, kind] + 0 > 0 || completed(key, i, kind)) return 1
  return 0
}
# The latency rows of a series' kind: each line's minimum, mean and maximum
# on the axis, a blank row where no operation of the kind completed; returns
# the highest maximum and the highest mean, "max mean", or "" when no
# operation of the kind completed.
function latency_block(name, key, kind,    i, highest, highest_mean, gap_open) {
  datablock_start(name)
  highest = highest_mean = ""
  gap_open = 0
  for (i = 1; i <= series_n[key]; i++) {
    if (!completed(key, i, kind)) {
      if (!gap_open) print ""
      gap_open = 1
      continue
    }
    gap_open = 0
    print step_rows(i, on_axis(low[key, i, kind]) " " on_axis(mean[key, i, kind]) " " on_axis(high[key, i, kind]))
    if (highest == "" || high[key, i, kind] + 0 > highest) highest = high[key, i, kind] + 0
    if (highest_mean == "" || mean[key, i, kind] + 0 > highest_mean) highest_mean = mean[key, i, kind] + 0
  }
  print "EOD"
  return highest == "" ? "" : highest " " highest_mean
}
# The rates of a series, each line's total, reads and writes.
function rates_block(name, key,    i) {
  datablock_start(name)
  for (i = 1; i <= series_n[key]; i++) print step_rows(i, total[key, i] " " rate[key, i, "read"] " " rate[key, i, "write"])
  print "EOD"
}
# The derived mean of each line of a series; returns the lowest and highest
# drawn, "low high", or "" when none.
function derived_block(name, key, threads,    i, us, lowest, highest) {
  datablock_start(name)
  lowest = highest = ""
  for (i = 1; i <= series_n[key]; i++) {
    us = derived_us(threads, total[key, i])
    if (us == "") {
      print ""
      continue
    }
    print step_rows(i, us)
    if (lowest == "" || us + 0 < lowest) lowest = us + 0
    if (highest == "" || us + 0 > highest) highest = us + 0
  }
  print "EOD"
  return lowest == "" ? "" : lowest " " highest
}
# The µs axis of derived means from `lowest` to `highest`: logarithmic over
# a wide range, linear over a narrow one, where a log axis would have two
# labels.
function derived_axis(range, rows,    r, span, step, bottom, top, tics, i) {
  split(range, r, " ")
  if (r[2] > r[1] * 4) return log_axis(nice_below(r[1] / 1.2), nice_above(r[2] * 1.2), most_labels(rows), "")
  # Means equal but for the last digits are one value: steps cut to their
  # difference would be countless.
  span = r[2] - r[1]
  step = nice_step(span > r[2] * 1e-3 ? span * 1.6 : r[2], most_labels(rows) - 1)
  bottom = step * int(r[1] / step - 0.3)
  if (bottom < 0) bottom = 0
  top = step * (int(r[2] / step + 0.3) + 1)
  tics = ""
  for (i = 0; bottom + i * step <= top * 1.000001; i++) tics = tics sprintf(", '%g' %.10g", bottom + i * step, bottom + i * step)
  return sprintf("unset logscale y\nset yrange [%.10g:%.10g]\nset ytics (%s)", bottom, top, substr(tics, 3))
}
function latency_top(highest) {
  return nice_above(highest > floor * 2 ? highest * 1.3 : floor * 4)
}
function time_axis(last, samples_note) {
  printf "set xrange [0:%.10g]\n", most_samples * interval
  # Tics at whole intervals, where lines end.
  printf "set xtics %.10g\n", interval * (most_samples > 12 ? nice_step(most_samples, 12) : 1)
  if (!last) {
    print "set format x ''"
    print "unset xlabel"
    return
  }
  print "set format x '%g'"
  print "set xlabel " quoted(sprintf("seconds from start (%s, %g s each%s)", samples_note, interval, ENVIRON["IOTHRASH_PLOT_INTERVAL_NOTE"]))
}
# The label of the derived means' axis and key.
function derived_note(threads_text) {
  return "mean latency of all operations, derived: " threads_text " / total rate (µs)"
}
# The highest total of a series, or of a sum of hosts.
function highest_total(key,    i, highest) {
  highest = 0
  for (i = 1; i <= series_n[key]; i++) if (total[key, i] + 0 > highest) highest = total[key, i] + 0
  return highest
}
function highest_sum(k,    i, highest) {
  highest = 0
  for (i = 1; i <= sum_n[k]; i++) if (sum_total[k, i] + 0 > highest) highest = sum_total[k, i] + 0
  return highest
}
# A colour, #rrggbb, darkened to half of each of its channels.
function darker(colour,    digits, i, value, shaded) {
  digits = "0123456789abcdef"
  shaded = "#"
  for (i = 2; i <= 7; i += 2) {
    value = (index(digits, substr(colour, i, 1)) - 1) * 16 + index(digits, substr(colour, i + 1, 1)) - 1
    shaded = shaded sprintf("%02x", int(value * 0.5 + 0.5))
  }
  return shaded
}
# The larger of two figures, either of which may be "" (none).
function larger(a, b) {
  return a == "" || (b != "" && b + 0 > a + 0) ? b : a
}
function smaller(a, b) {
  return a == "" || (b != "" && b + 0 < a + 0) ? b : a
}
# Labels that fit a panel of `rows` pixels, one per 22 or so.
function most_labels(rows) {
  return int(rows / 22) + 1
}
# One report: its total, read and write rates; each kind's latency, reads
# as a filled band and writes as the band's outline, so that neither hides
# the other; given its threads, the derived mean.
function draw_one(    key, row, top, k, kind, found, highest, highest_mean, plots, bands, means, threads, range, parts) {
  key = series_key[1]
  threads = series_threads[1]
  top = begin_picture(ENVIRON["IOTHRASH_PLOT_REPORT_1"])
  split(layout(top, 48, threads != "" ? "38 36 26" : "45 55"), row, " ")
  rates_block("rates", key)
  highest = highest_mean = ""
  bands = means = ""
  for (k = 1; k <= 2; k++) {
    kind = kinds[k]
    found = latency_block(kind, key, kind)
    if (found == "") continue
    split(found, parts, " ")
    highest = larger(highest, parts[1])
    if (kind == "read") {
      bands = bands ", $read using 1:2:4 with filledcurves lc rgb '" colour[kind] "' title 'read min-max'"
    } else {
      bands = bands ", $write using 1:4 with lines lw 1 lc rgb '" colour[kind] "' title 'write min-max'"
      bands = bands ", $write using 1:2 with lines lw 1 lc rgb '" colour[kind] "' notitle"
    }
    # The writes' dashed mean over the reads' wider one: where the two are
    # equal, as on a fast disk, the reads' still shows on either side.
    means = means ", $" kind " using 1:3 with lines " mean_style[kind] " lc rgb '" colour[kind] "' title '" kind " mean'"
  }
  if (threads != "") range = derived_block("derived", key, threads)

  margins(row[1], row[2])
  strip_key(row[1])
  time_axis(0)
  print "set ylabel 'operations per second'"
  print rate_axis(highest_total(key), most_labels(row[2] - row[1]))
  plots = ", $rates using 1:2 with lines lw 2 lc rgb '#000000' title 'total'"
  # A kind the run did none of has no line, nor a place in the key.
  if (has_kind(key, "read")) plots = plots ", $rates using 1:3 with lines lw 1.5 lc rgb '" colour["read"] "' title 'read'"
  if (has_kind(key, "write")) plots = plots ", $rates using 1:4 with lines lw 1.5 lc rgb '" colour["write"] "' title 'write'"
  print "plot " substr(plots, 3)
  print "unset label"

  margins(row[3], row[4])
  strip_key(row[3])
  time_axis(threads == "", sprintf("%d samples", series_n[key]))
  print "set ylabel 'latency (ms)'"
  print log_axis(floor, latency_top(highest == "" ? 0 : highest), most_labels(row[4] - row[3]), "<" floor)
  plot_or_note(bands means, "no operation completed")
  if (threads == "") return

  margins(row[5], row[6])
  strip_key(row[5])
  time_axis(1, sprintf("%d samples", series_n[key]))
  print "set ylabel 'derived (µs)'"
  if (range != "") {
    print derived_axis(range, row[6] - row[5])
    plot_or_note(", $derived using 1:2 with lines lw 2 lc rgb '#000000' title " quoted(derived_note(threads " threads")), "")
  } else {
    print log_axis(1, 10, 2, "")
    plot_or_note("", "no operation completed")
  }
}
# The columns of the legend below the plot, for `widest` characters.
function legend_columns(widest,    columns) {
  columns = int((right - left) / (widest * 6.5 + 85))
  return columns < 1 ? 1 : columns
}
# The title of several reports: their names as given.
function names_title(prefix,    f, title) {
  title = prefix
  for (f = 1; f <= nr_reports; f++) title = title (f > 1 ? ", " : "") ENVIRON["IOTHRASH_PLOT_REPORT_" f]
  return title
}
# Several reports or hosts: each one's total rate, the hosts' sum, and each
# one's read and write means, a report keeping its colour in every panel and
# named once, in the legend below the plot.
function draw_several(    s, k, key, shade, widest, entries, columns, legend_rows, top, row, plots, kind, found, parts, latency_plots,
                          highest_mean, any_threads, derived_plots, range, lowest_us, highest_us, most, kinds_drawn) {
  widest = 0
  entries = nr_series + nr_sums
  for (s = 1; s <= nr_series; s++) if (length(series_label[s]) > widest) widest = length(series_label[s])
  for (k = 1; k <= nr_sums; k++) if (length(sum_label[k]) > widest) widest = length(sum_label[k])
  columns = legend_columns(widest)
  legend_rows = int((entries + columns - 1) / columns)
  any_threads = 0
  for (s = 1; s <= nr_series; s++) if (series_threads[s] != "") any_threads = 1
  top = begin_picture(names_title(""))
  split(layout(top, 50 + 15 * legend_rows, any_threads ? "38 36 26" : "45 55"), row, " ")

  most = 0
  highest_mean = ""
  kinds_drawn = ""
  lowest_us = highest_us = ""
  derived_plots = ""
  for (s = 1; s <= nr_series; s++) {
    key = series_key[s]
    shade = palette[(s - 1) % nr_colours]
    rates_block("rates_" s, key)
    if (highest_total(key) > most) most = highest_total(key)
    for (k = 1; k <= 2; k++) {
      kind = kinds[k]
      found = latency_block(kind "_" s, key, kind)
      if (found == "") continue
      split(found, parts, " ")
      highest_mean = larger(highest_mean, parts[2])
      kinds_drawn = kinds_drawn " " kind
      # Each report's write mean in a darker shade of its colour, so that it
      # shows over the read mean where the two are equal.
      latency_plots = latency_plots sprintf(", $%s_%d using 1:3 with lines %s lc rgb '%s' notitle", kind, s, mean_style[kind], kind == "read" ? shade : darker(shade))
    }
    if (series_threads[s] == "") continue
    range = derived_block("derived_" s, key, series_threads[s])
    if (range == "") continue
    split(range, parts, " ")
    lowest_us = smaller(lowest_us, parts[1])
    highest_us = larger(highest_us, parts[2])
    derived_plots = derived_plots sprintf(", $derived_%d using 1:2 with lines lw 2 lc rgb '%s' notitle", s, shade)
  }
  for (k = 1; k <= nr_sums; k++) {
    datablock_start("sum_" k)
    for (s = 1; s <= sum_n[k]; s++) print step_rows(s, sum_total[k, s])
    print "EOD"
    if (highest_sum(k) > most) most = highest_sum(k)
  }

  # Rates; their key, the legend of the whole picture, below it.
  margins(row[1], row[2])
  printf "set key at screen %s, screen %s left top vertical maxrows %d reverse Left samplen 7 width 3\n", sx(left), sy(height - 4 - 15 * legend_rows), legend_rows
  time_axis(0)
  print "set ylabel 'total operations per second'"
  print rate_axis(most, most_labels(row[2] - row[1]))
  plots = ""
  for (s = 1; s <= nr_series; s++)
    plots = plots sprintf(", $rates_%d using 1:2 with lines lw 2 lc rgb '%s' title %s", s, palette[(s - 1) % nr_colours], quoted(series_label[s]))
  for (k = 1; k <= nr_sums; k++)
    plots = plots sprintf(", $sum_%d using 1:2 with lines lw 3 lc rgb '#000000' title %s", k, quoted(sum_label[k]))
  print "plot " substr(plots, 3)
  print "unset label"

  # Only the means: bands of several reports would hide each other.
  margins(row[3], row[4])
  strip_key(row[3])
  time_axis(!any_threads, sprintf("up to %d samples", most_samples))
  print "set ylabel 'latency (ms)'"
  print log_axis(floor, latency_top(highest_mean == "" ? 0 : highest_mean), most_labels(row[4] - row[3]), "<" floor)
  plots = ""
  if (kinds_drawn ~ /read/) plots = plots ", keyentry with lines " mean_style["read"] " lc rgb '#000000' title 'read mean'"
  if (kinds_drawn ~ /write/) plots = plots ", keyentry with lines " mean_style["write"] " lc rgb '#000000' title 'write mean'"
  plot_or_note(latency_plots == "" ? "" : latency_plots plots, "no operation completed")
  if (!any_threads) return

  margins(row[5], row[6])
  strip_key(row[5])
  time_axis(1, sprintf("up to %d samples", most_samples))
  print "set ylabel 'derived (µs)'"
  if (derived_plots == "") {
    print log_axis(1, 10, 2, "")
    plot_or_note("", "no operation completed")
    return
  }
  print derived_axis(lowest_us " " highest_us, row[6] - row[5])
  plot_or_note(derived_plots ", keyentry with lines lw 2 lc rgb '#000000' title " quoted(derived_note("nr_threads")), "")
}
# The median of values[1..n], which it sorts.
function median(values, n,    i, j, swap) {
  for (i = 2; i <= n; i++)
    for (j = i; j > 1 && values[j] + 0 < values[j - 1] + 0; j--) {
      swap = values[j]; values[j] = values[j - 1]; values[j - 1] = swap
    }
  return n % 2 ? values[(n + 1) / 2] + 0 : (values[n / 2] + values[n / 2 + 1]) / 2
}
# The first line of a series that the summary takes: the first line holds
# the start-up, and is left out when two or more follow it.
function first_kept(key) {
  return series_n[key] > 2 ? 2 : 1
}
# A series' rates of `kind` ("total", "read" or "write") over the lines the
# summary takes: "median lowest highest mean".
function rate_summary(key, kind,    i, n, values, lowest, highest, sum, value) {
  n = sum = 0
  lowest = highest = ""
  for (i = first_kept(key); i <= series_n[key]; i++) {
    value = kind == "total" ? total[key, i] : rate[key, i, kind]
    values[++n] = value
    sum += value
    lowest = smaller(lowest, value)
    highest = larger(highest, value)
  }
  return sprintf("%.10g %.10g %.10g %.10g", median(values, n), lowest, highest, sum / n)
}
# A series' latency of `kind` over the lines the summary takes: the mean of
# the lines' means weighted by their operations, and the largest maximum,
# "mean max", or "NaN NaN" when no operation of the kind completed.
function latency_summary(key, kind,    i, weight, sum, highest) {
  weight = sum = 0
  highest = ""
  for (i = first_kept(key); i <= series_n[key]; i++) {
    if (!completed(key, i, kind)) continue
    # Every line covers the same interval: its operations go with its rate.
    weight += rate[key, i, kind]
    sum += rate[key, i, kind] * mean[key, i, kind]
    highest = larger(highest, high[key, i, kind])
  }
  if (highest == "") return "NaN NaN"
  return sprintf("%.10g %.10g", weight > 0 ? sum / weight : mean[key, first_kept(key), kind], highest)
}
# What a sweep reads from report `f` (its hosts summed, see sum_hosts),
# over the lines the summary takes: the total's median, lowest and highest
# line and mean, the read and write rates' medians and the largest maxima;
# given its threads (over all its hosts), the mean latency of all
# operations derived from them and the mean total, in µs, and the power,
# rate over mean latency; whether a line lies outside 0.8 to 1.2 times the
# median, and the operations of all its lines.
function measure(f,    key, stats, i, us) {
  key = whole[f]
  split(rate_summary(key, "total"), stats, " ")
  step_median[f] = stats[1] + 0
  step_lowest[f] = stats[2] + 0
  step_highest[f] = stats[3] + 0
  step_mean[f] = stats[4] + 0
  step_unsteady[f] = step_lowest[f] < 0.8 * step_median[f] || step_highest[f] > 1.2 * step_median[f]
  split(rate_summary(key, "read"), stats, " ")
  step_read[f] = stats[1] + 0
  split(rate_summary(key, "write"), stats, " ")
  step_write[f] = stats[1] + 0
  split(latency_summary(key, "read"), stats, " ")
  step_read_max[f] = stats[2]
  split(latency_summary(key, "write"), stats, " ")
  step_write_max[f] = stats[2]
  step_threads[f] = threads_of(f) == "" ? "" : threads_of(f) * nr_hosts[f]
  us = step_threads[f] == "" ? "" : derived_us(step_threads[f], step_mean[f])
  step_us[f] = us == "" ? "" : us + 0
  step_power[f] = us == "" ? "" : step_mean[f] / step_us[f]
  step_operations[f] = 0
  for (i = 1; i <= series_n[key]; i++) step_operations[f] += total[key, i] * interval
}
# The knee and the peak of reports 1 to `n`, measured, among those whose
# derived mean is at most `bound_us` ("" for no bound): the knee has the
# greatest power (Kleinrock's best operating point of a closed system: past
# it, an added thread raises the mean latency by a larger share than the
# rate), the peak the highest median total; a tie goes to fewer threads.
# Sets `knee` and `peak` to their reports' numbers, 0 when there is none.
function find_knee_and_peak(n, bound_us,    f) {
  knee = peak = 0
  for (f = 1; f <= n; f++) {
    if (step_us[f] == "" || (bound_us != "" && step_us[f] > bound_us + 0)) continue
    if (!knee || step_power[f] > step_power[knee] ||
        (step_power[f] == step_power[knee] && step_threads[f] < step_threads[knee]))
      knee = f
    if (!peak || step_median[f] > step_median[peak] ||
        (step_median[f] == step_median[peak] && step_threads[f] < step_threads[peak]))
      peak = f
  }
}
# Several reports summed up, one point each in the names' natural order,
# its name under it: rates at their median over the lines with a bar from
# the lowest to the highest, the latencies' weighted mean and largest
# maximum, and given the threads, the derived mean.
function draw_summary(    order, s, i, j, swap, key, label, widest, slot, rotate, bottom, top, row, any_threads,
                          parts, highest, lowest_us, highest_us, us, tics, plots, most, stats, n, kind, k, shift) {
  for (s = 1; s <= nr_series; s++) {
    order[s] = s
    for (i = s; i > 1 && natural_before(series_label[order[i]], series_label[order[i - 1]]); i--) {
      swap = order[i]; order[i] = order[i - 1]; order[i - 1] = swap
    }
  }
  any_threads = 0
  widest = 0
  tics = ""
  for (i = 1; i <= nr_series; i++) {
    s = order[i]
    label = series_label[s]
    if (length(label) > widest) widest = length(label)
    if (series_threads[s] != "") {
      any_threads = 1
      label = label "\n" series_threads[s] (series_threads[s] == 1 ? " thread" : " threads")
    }
    tics = tics sprintf(", %s %d", double_quoted(label), i)
  }
  # Names too long for their place under the point are slanted.
  slot = (right - left) / nr_series
  rotate = widest * 6.2 > slot - 8
  bottom = 48 + (any_threads ? 28 : 0) + (rotate ? int(widest * 6.2 * 0.5) : 0)
  # Given the threads, the response curve goes below the summary, which
  # keeps the size it has without it.
  if (any_threads) height += response_room
  top = begin_picture(names_title("summary: "))
  split(layout(top, bottom + (any_threads ? response_room : 0), any_threads ? "38 36 26" : "45 55"), row, " ")

  datablock_start("summary_rates")
  most = 0
  for (i = 1; i <= nr_series; i++) {
    key = series_key[order[i]]
    n = split(rate_summary(key, "total") " " rate_summary(key, "read") " " rate_summary(key, "write"), stats, " ")
    print i, stats[1], stats[2], stats[3], stats[5], stats[6], stats[7], stats[9], stats[10], stats[11]
    if (stats[3] + 0 > most) most = stats[3] + 0
  }
  print "EOD"
  datablock_start("summary_latency")
  highest = ""
  for (i = 1; i <= nr_series; i++) {
    key = series_key[order[i]]
    split(latency_summary(key, "read") " " latency_summary(key, "write"), stats, " ")
    for (k = 1; k <= 4; k++) if (stats[k] != "NaN") highest = larger(highest, stats[k])
    print i " " on_axis_or_none(stats[1]) " " on_axis_or_none(stats[2]) " " on_axis_or_none(stats[3]) " " \
          on_axis_or_none(stats[4])
  }
  print "EOD"
  if (any_threads) {
    datablock_start("summary_derived")
    lowest_us = highest_us = ""
    for (i = 1; i <= nr_series; i++) {
      s = order[i]
      if (series_threads[s] == "") continue
      split(rate_summary(series_key[s], "total"), stats, " ")
      us = derived_us(series_threads[s], stats[4])
      if (us == "") continue
      print i, us
      lowest_us = smaller(lowest_us, us)
      highest_us = larger(highest_us, us)
    }
    print "EOD"
  }

  printf "set xrange [0.5:%d.5]\n", nr_series
  margins(row[1], row[2])
  strip_key(row[1])
  print "set xtics 1"
  print "set format x ''"
  print "set ylabel 'operations per second'"
  print rate_axis(most, most_labels(row[2] - row[1]))
  # Read and write stand beside the total, so that the bars do not cover
  # each other.
  shift = nr_series > 1 ? 0.12 : 0.06
  printf "set label 2 %s at screen %s, screen %s right\n", quoted("points: median of the lines; bars: lowest to highest line"), sx(right), sy(row[1] - strip / 2)
  plots = ", $summary_rates using 1:2:3:4 with yerrorlines lw 2 pt 7 ps 0.8 lc rgb '#000000' title 'total'"
  plots = plots sprintf(", $summary_rates using ($1-%g):5:6:7 with yerrorlines lw 1.5 pt 7 ps 0.7 lc rgb '%s' title 'read'", shift, colour["read"])
  plots = plots sprintf(", $summary_rates using ($1+%g):8:9:10 with yerrorlines lw 1.5 pt 7 ps 0.7 lc rgb '%s' title 'write'", shift, colour["write"])
  print "plot " substr(plots, 3)
  print "unset label"

  margins(row[3], row[4])
  strip_key(row[3])
  print "set ylabel 'latency (ms)'"
  print log_axis(floor, latency_top(highest == "" ? 0 : highest), most_labels(row[4] - row[3]), "<" floor)
  plots = sprintf(", $summary_latency using 1:2 with linespoints lw 4 pt 7 ps 1.2 lc rgb '%s' title 'read mean'", colour["read"])
  plots = plots sprintf(", $summary_latency using 1:3 with linespoints lw 1 dt (4,3) pt 9 ps 1 lc rgb '%s' title 'read max'", colour["read"])
  plots = plots sprintf(", $summary_latency using 1:4 with linespoints lw 1.5 pt 5 ps 0.7 lc rgb '%s' title 'write mean'", colour["write"])
  plots = plots sprintf(", $summary_latency using 1:5 with linespoints lw 1 dt (4,3) pt 11 ps 1 lc rgb '%s' title 'write max'", colour["write"])
  if (!any_threads) summary_names(tics, rotate)
  plot_or_note(highest == "" ? "" : plots, "no operation completed")
  if (!any_threads) return

  margins(row[5], row[6])
  strip_key(row[5])
  print "set ylabel 'derived (µs)'"
  summary_names(tics, rotate)
  if (highest_us == "") {
    print log_axis(1, 10, 2, "")
    plot_or_note("", "no operation completed")
  } else {
    print derived_axis(lowest_us " " highest_us, row[6] - row[5])
    plot_or_note(", $summary_derived using 1:2 with linespoints lw 2 pt 7 ps 0.8 lc rgb '#000000' title " quoted(derived_note("nr_threads")), "")
  }
  draw_response(height - response_room + strip + gap, height - 46)
}
# The response curve below a summary: each report's mean latency derived
# from its threads (over all its hosts) against its median total rate, in
# the order of their threads, each point labelled with its threads; the
# knee and the peak marked, and the bound of IOTHRASH_PLOT_BOUND_US drawn
# and heeded when given. The rate's axis is linear from 0; the latency's is
# that of the derived means' graph, logarithmic when they span more than a
# factor of 4, as a sweep to many threads does, so that the knee, low on
# the curve, stays readable.
function draw_response(top_row, bottom_row,    bound, n, order, f, i, j, swap, most_rate, least_us, most_us,
                       plots) {
  bound = ENVIRON["IOTHRASH_PLOT_BOUND_US"]
  n = 0
  for (f = 1; f <= nr_reports; f++) {
    if (step_us[f] == "") continue
    order[++n] = f
    for (i = n; i > 1 && step_threads[order[i]] < step_threads[order[i - 1]]; i--) {
      swap = order[i]; order[i] = order[i - 1]; order[i - 1] = swap
    }
  }
  find_knee_and_peak(nr_reports, bound)
  most_rate = 0
  least_us = most_us = ""
  datablock_start("response")
  for (i = 1; i <= n; i++) {
    f = order[i]
    printf "%.10g %.10g %d\n", step_median[f], step_us[f], step_threads[f]
    if (step_median[f] > most_rate) most_rate = step_median[f]
    least_us = smaller(least_us, step_us[f])
    most_us = larger(most_us, step_us[f])
  }
  print "EOD"
  for (j = 1; j <= 2; j++) {
    f = j == 1 ? knee : peak
    if (!f) continue
    datablock_start(j == 1 ? "knee" : "peak")
    printf "%.10g %.10g %d\n", step_median[f], step_us[f], step_threads[f]
    print "EOD"
  }
  if (bound != "") {
    least_us = smaller(least_us, bound)
    most_us = larger(most_us, bound)
  }
  margins(top_row, bottom_row)
  strip_key(top_row)
  print "set xlabel offset 0,0"
  print rate_axis(most_rate, 10, "x")
  print "set xtics norotate"
  print "set xlabel 'total operations per second (median of the lines)'"
  if (n) print derived_axis(least_us " " most_us, bottom_row - top_row)
  else print log_axis(1, 10, 2, "")
  print "set ylabel 'derived mean (µs)'"
  printf "set label 2 %s at screen %s, screen %s right\n", quoted("each point labelled with its threads"), sx(right), sy(top_row - strip / 2)
  plots = ", $response using 1:2 with linespoints lw 2 pt 7 ps 0.8 lc rgb '#000000' notitle"
  plots = plots ", $response using 1:2:3 with labels left offset char 0.7,0.7 notitle"
  if (bound != "")
    plots = plots sprintf(", %.10g with lines lw 1.5 dt (6,4) lc rgb '#d55e00' title %s", bound, quoted("bound: " bound " µs"))
  if (knee)
    plots = plots ", $knee using 1:2 with points pt 6 ps 2.8 lw 2.5 lc rgb '#009e73' title " quoted("knee: " step_threads[knee] (step_threads[knee] == 1 ? " thread" : " threads"))
  if (peak)
    plots = plots ", $peak using 1:2 with points pt 4 ps 2.4 lw 2.5 lc rgb '#cc79a7' title " quoted("peak: " step_threads[peak] (step_threads[peak] == 1 ? " thread" : " threads"))
  plot_or_note(n ? plots : "", "no operation completed")
}
# The reports' names under the lowest panel of the summary.
function summary_names(tics, rotate) {
  print "set format x '%g'"
  printf "set xtics (%s)%s\n", substr(tics, 3), rotate ? " rotate by 30 right" : " norotate"
  # gnuplot leaves room for one line of tic labels: the threads take a second.
  if (tics ~ /thread/) print "set xlabel offset 0,-1"
  print "set xlabel " quoted("reports in the order of their names; of those of more than two lines, the first is left out")
}
BEGIN {
  width = 1000
  height = 720
  # The graphs' left and right edges, and each panel's key strip above it
  # and the gap between panels, in pixels.
  left = 80
  right = 980
  strip = 20
  gap = 8
  floor = 0.05
  # The pixel rows that the response curve adds below a summary.
  response_room = 360
  interval = ENVIRON["IOTHRASH_PLOT_INTERVAL"] + 0
  nr_reports = ENVIRON["IOTHRASH_PLOT_NR_REPORTS"] + 0
  kinds[1] = "read"
  kinds[2] = "write"
  colour["read"] = "#1f6fb4"
  colour["write"] = "#d2581e"
  # Means: the reads' solid and wide, the writes' dashed and narrow on top.
  mean_style["read"] = "lw 4 dt 1"
  mean_style["write"] = "lw 1.5 dt (6,4)"
  # Okabe and Ito's palette, which readers with any common colour blindness
  # tell apart, without its black, which draws the hosts' sum, and with its
  # yellow darkened, as it was too faint on white. Its blue and vermilion,
  # near twins of the single report's read blue and write orange, come last,
  # so that pictures of up to five reports show nothing that looks like them.
  nr_colours = split("#e69f00 #56b4e9 #009e73 #cc79a7 #a89800 #0072b2 #d55e00", palette_list, " ")
  for (i = 1; i <= nr_colours; i++) palette[i - 1] = palette_list[i]
  # iothrash-sweep runs this file before its own (awk -v sweep=1), for the
  # reading of reports and the figures of a sweep, and draws nothing.
  me = sweep ? "iothrash-sweep" : "iothrash-plot"
  if (!sweep) {
    for (f = 1; f <= nr_reports; f++) read_report(f)
    if (ENVIRON["IOTHRASH_PLOT_SUMMARY"] == 1) {
      for (f = 1; f <= nr_reports; f++) measure(f)
      draw_summary()
    } else if (nr_series == 1 && nr_sums == 0) {
      draw_one()
    } else {
      draw_several()
    }
    end_picture()
  }
}
