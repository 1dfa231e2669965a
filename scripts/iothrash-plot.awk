# iothrash-plot.awk: reads the reports named in the environment and writes
# the gnuplot script that draws them; run by iothrash-plot, which checks the
# names and hands the script to gnuplot. Plain POSIX awk: FreeBSD's awk runs
# it as well as mawk and gawk do.
#
# Input, from the environment: IOTHRASH_PLOT_NR_REPORTS; for each report f
# from 1, IOTHRASH_PLOT_REPORT_f (its name as given), IOTHRASH_PLOT_PATH_f
# (a path awk cannot take for an assignment or for standard input) and
# IOTHRASH_PLOT_UNFINISHED_f (1 when its last line lacks its newline);
# IOTHRASH_PLOT_OUT, IOTHRASH_PLOT_INTERVAL and IOTHRASH_PLOT_INTERVAL_NOTE.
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
# Host names in the order of their numbers (h2 before h10), then by name.
function host_before(a, b,    stem_a, stem_b, number_a, number_b) {
  stem_a = a
  stem_b = b
  number_a = number_b = -1
  if (match(a, /[0-9]+$/)) {
    stem_a = substr(a, 1, RSTART - 1)
    number_a = substr(a, RSTART) + 0
  }
  if (match(b, /[0-9]+$/)) {
    stem_b = substr(b, 1, RSTART - 1)
    number_b = substr(b, RSTART) + 0
  }
  if (stem_a != stem_b) return stem_a < stem_b
  if (number_a != number_b) return number_a < number_b
  return a < b
}
# A latency in ms for the log axis: printed 0.0 means below 0.05 ms, drawn
# on the axis floor. Figures stay the report's own text, digit for digit.
function on_axis(ms) {
  return ms + 0 < floor ? floor : ms
}
# One half's latency row, or an empty row (a gap) when no operation of that
# kind completed: then the mean is nan and the minimum inf.
function latency_row(key, i, t, half, rows,    j) {
  if (half[3] ~ /nan/) {
    rows[key, i] = ""
    return 0
  }
  rows[key, i] = t " " on_axis(half[2]) " " on_axis(half[3]) " " on_axis(half[4])
  for (j = 2; j <= 4; j++) if (half[j] + 0 > highest) highest = half[j] + 0
  if (half[3] + 0 > highest_mean) highest_mean = half[3] + 0
  return 1
}
# One line of report `f` that belongs to the series `key`: a header, a sample,
# or a line held back, since only a series' last line may be cut short.
function take(f, key, text, line_number,    i, t, figures, fig, reads, writes, total) {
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
  total = fig[1]
  split(fig[2] " " fig[3] " " fig[4] " " fig[5] " " fig[6], reads, " ")
  split(fig[7] " " fig[8] " " fig[9] " " fig[10] " " fig[11], writes, " ")
  i = ++series_n[key]
  t = i * interval
  iops_rows[key, i] = t " " total " " reads[1] " " writes[1]
  totals[key, i] = total
  if (total + 0 > most_iops) most_iops = total + 0
  nr_read_points[key] += latency_row(key, i, t, reads, read_rows)
  nr_write_points[key] += latency_row(key, i, t, writes, write_rows)
  if (i > most_samples) most_samples = i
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
    printf "iothrash-plot: %s: cannot be read\n", report > "/dev/stderr"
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
    printf "iothrash-plot: %s: line %d is not a line of an iothrash report\n", report, first > "/dev/stderr"
    exit 1
  }
  if (!combined) {
    if (series_n[f SUBSEP] == 0) {
      printf "iothrash-plot: %s: no sample lines\n", report > "/dev/stderr"
      exit 1
    }
    series_key[++nr_series] = f SUBSEP
    series_label[nr_series] = label_of(report)
    return
  }
  # Hosts in the order of their names, whatever order their lines came in.
  s = nr_series
  for (k = 1; k <= nr_keys[f]; k++) {
    key = keys[f, k]
    if (key == f SUBSEP SUBSEP) continue
    if (series_n[key] == 0) {
      printf "iothrash-plot: %s: no sample lines from %s\n", report, host_of(key) > "/dev/stderr"
      exit 1
    }
    series_key[++nr_series] = key
    for (i = nr_series; i > s + 1 && host_before(host_of(series_key[i]), host_of(series_key[i - 1])); i--) {
      swap = series_key[i]; series_key[i] = series_key[i - 1]; series_key[i - 1] = swap
    }
  }
  # Line n of every host covers about the same seconds: their totals add up.
  nr_sums++
  sum_file[nr_sums] = f
  sum_n[nr_sums] = 0
  for (j = s + 1; j <= nr_series; j++) {
    key = series_key[j]
    for (i = 1; i <= series_n[key]; i++) sum_total[nr_sums, i] += totals[key, i]
    if (series_n[key] > sum_n[nr_sums]) sum_n[nr_sums] = series_n[key]
  }
  for (i = 1; i <= sum_n[nr_sums]; i++) {
    sum_rows[nr_sums, i] = sprintf("%.17g %.1f", i * interval, sum_total[nr_sums, i])
    if (sum_total[nr_sums, i] > most_iops) most_iops = sum_total[nr_sums, i]
  }
  # Each host's label names its report too when there are several.
  for (j = s + 1; j <= nr_series; j++)
    series_label[j] = (nr_reports > 1 ? label_of(report) ": " : "") host_of(series_key[j])
}
function datablock(name, key, n, rows,    i) {
  print "$" name " << EOD"
  for (i = 1; i <= n; i++) print rows[key, i]
  print "EOD"
}
function common_settings() {
  print "set terminal pngcairo size 1000,720 font 'sans,10' noenhanced"
  print "set output " quoted(ENVIRON["IOTHRASH_PLOT_OUT"])
}
function upper_panel(title, right_margin) {
  print "set multiplot layout 2,1 title " quoted(title)
  print "set grid"
  print "set key outside right top vertical"
  print "set lmargin 12"
  printf "set rmargin %d\n", right_margin
  printf "set xrange [0:%.17g]\n", most_samples * interval
  print "set format x ''"
  print "set ylabel 'operations per second'"
  printf "set yrange [0:%.17g]\n", (most_iops > 0 ? most_iops * 1.1 : 1)
  # Whole numbers, not 1e+06.
  print "set format y '%.0f'"
}
# `top`: the highest latency drawn.
function lower_panel(samples_note, top) {
  print "set format x '%g'"
  print "set xlabel " quoted(sprintf("seconds from start (%s, %g s each%s)", samples_note, interval, ENVIRON["IOTHRASH_PLOT_INTERVAL_NOTE"]))
  print "set ylabel 'latency (ms)'"
  print "set logscale y"
  printf "set yrange [%g:%.17g]\n", floor, (top > floor * 10 ? top * 2 : floor * 20)
  print "set format y '%g'"
  printf "set ytics add ('<%g' %g)\n", floor, floor
}
function lower_plot(plots) {
  if (plots == "") {
    print "set label 'no operation completed' at graph 0.5, 0.5 center"
    plots = ", NaN notitle"
  }
  print "plot " substr(plots, 3)
  print "unset multiplot"
  print "set output"
}
# One report: total, read and write rates; each kind's mean in its band.
function draw_one(    key, n, bands, means) {
  key = series_key[1]
  n = series_n[key]
  datablock("iops", key, n, iops_rows)
  datablock("read", key, n, read_rows)
  datablock("write", key, n, write_rows)
  upper_panel(ENVIRON["IOTHRASH_PLOT_REPORT_1"], 22)
  print "plot $iops using 1:2 with lines lw 2 lc rgb '#000000' title 'total', \\"
  print "     $iops using 1:3 with lines lw 1.5 lc rgb '#1f6fb4' title 'read', \\"
  print "     $iops using 1:4 with lines lw 1.5 lc rgb '#d2581e' title 'write'"
  lower_panel(sprintf("%d samples", n), highest)
  print "set style fill transparent solid 0.25 noborder"
  # Both bands first, so that neither hides the other kind's mean.
  bands = means = ""
  if (nr_read_points[key] > 0) {
    bands = bands ", $read using 1:2:4 with filledcurves lc rgb '#1f6fb4' title 'read min-max'"
    means = means ", $read using 1:3 with linespoints pt 7 ps 0.3 lw 1.5 lc rgb '#1f6fb4' title 'read mean'"
  }
  if (nr_write_points[key] > 0) {
    bands = bands ", $write using 1:2:4 with filledcurves lc rgb '#d2581e' title 'write min-max'"
    means = means ", $write using 1:3 with linespoints pt 7 ps 0.3 lw 1.5 lc rgb '#d2581e' title 'write mean'"
  }
  lower_plot(bands means)
}
# Several reports or hosts: each one's total rate, the hosts' sum, and each
# one's read and write means, a report keeping its colour in both panels.
# Points mark the samples, so that a report of one line shows too.
function draw_several(    s, f, key, colour, title, widest, plots, i) {
  title = ""
  for (f = 1; f <= nr_reports; f++) title = title (f > 1 ? ", " : "") ENVIRON["IOTHRASH_PLOT_REPORT_" f]
  widest = 0
  for (s = 1; s <= nr_series; s++) {
    key = series_key[s]
    datablock("iops_" s, key, series_n[key], iops_rows)
    datablock("read_" s, key, series_n[key], read_rows)
    datablock("write_" s, key, series_n[key], write_rows)
    if (length(series_label[s]) > widest) widest = length(series_label[s])
  }
  for (i = 1; i <= nr_sums; i++) {
    datablock("sum_" i, i, sum_n[i], sum_rows)
    sum_label[i] = (nr_reports > 1 ? label_of(ENVIRON["IOTHRASH_PLOT_REPORT_" sum_file[i]]) ": " : "") "all hosts"
    if (length(sum_label[i]) > widest) widest = length(sum_label[i])
  }
  # Room for the longest legend entry, "LABEL write mean", and its sample line.
  widest += 21
  upper_panel(title, widest < 22 ? 22 : widest > 48 ? 48 : widest)
  plots = ""
  for (s = 1; s <= nr_series; s++)
    plots = plots sprintf(", $iops_%d using 1:2 with linespoints pt 7 ps 0.3 lw 1.5 lc rgb '%s' title %s", s, palette[(s - 1) % nr_colours], quoted(series_label[s]))
  for (i = 1; i <= nr_sums; i++)
    plots = plots sprintf(", $sum_%d using 1:2 with lines lw 3 lc rgb '#000000' title %s", i, quoted(sum_label[i]))
  print "plot " substr(plots, 3)
  # Only the means are drawn.
  lower_panel(sprintf("up to %d samples", most_samples), highest_mean)
  plots = ""
  for (s = 1; s <= nr_series; s++) {
    key = series_key[s]
    colour = palette[(s - 1) % nr_colours]
    if (nr_read_points[key] > 0)
      plots = plots sprintf(", $read_%d using 1:3 with linespoints pt 7 ps 0.3 lw 1.5 lc rgb '%s' title %s", s, colour, quoted(series_label[s] " read mean"))
    if (nr_write_points[key] > 0)
      plots = plots sprintf(", $write_%d using 1:3 with linespoints pt 5 ps 0.3 lw 1.5 dt 2 lc rgb '%s' title %s", s, colour, quoted(series_label[s] " write mean"))
  }
  lower_plot(plots)
}
BEGIN {
  floor = 0.05
  interval = ENVIRON["IOTHRASH_PLOT_INTERVAL"] + 0
  nr_reports = ENVIRON["IOTHRASH_PLOT_NR_REPORTS"] + 0
  # Okabe and Ito's palette, which readers with any common colour blindness
  # tell apart, without its black: that is the hosts' sum. Its yellow, the
  # faintest on white, comes late; its blue and vermilion, near twins of the
  # single report's read blue and write orange, come last, so that pictures
  # of up to five reports show nothing that looks like them.
  nr_colours = split("#e69f00 #56b4e9 #009e73 #cc79a7 #f0e442 #0072b2 #d55e00", palette_list, " ")
  for (i = 1; i <= nr_colours; i++) palette[i - 1] = palette_list[i]
  for (f = 1; f <= nr_reports; f++) read_report(f)
  common_settings()
  if (nr_series == 1 && nr_sums == 0) draw_one(); else draw_several()
}
