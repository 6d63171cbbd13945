# SPDX-License-Identifier: MIT
# Cost per read against file size, one line per reader. Called by run.sh:
#   gnuplot -e "datafile='...'; outfile='...'" bench/plot.gp
# datafile columns: bytes, instructions of 10 readers, microseconds of 10
# readers; column 5 (instructions) and 15 (time) are the floor.
set terminal svg size 1500,500 dynamic font "sans,11"
set output outfile
set multiplot layout 1,3
set grid
set key top left font ",9" spacing 0.9
set logscale x
set format x "%.0s%cB"
set xlabel "file size"
set logscale y
set format y "%.0s%c"
set title "instructions per read (callgrind)"
plot for [c=2:11] datafile using 1:c with linespoints lw (c == 2 ? 3 : 1) title columnheader(c)
set format y "%.0s%c"
set title "wall time per read, µs (median)"
plot for [c=12:21] datafile using 1:c with linespoints lw (c == 12 ? 3 : 1) title columnheader(c)
unset logscale y
set yrange [0:*]
set format y "%.1fx"
set title "instructions per read, relative to the expat floor"
plot for [c=2:11] datafile using 1:(column(c) / column(5)) with linespoints lw (c == 2 ? 3 : 1) title columnheader(c)
unset multiplot
