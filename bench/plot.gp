# Cost per read against file size, one line per reader. Called by run.sh:
#   gnuplot -e "datafile='...'; outfile='...'" bench/plot.gp
# datafile columns: bytes, instructions of 10 readers, microseconds of 10 readers.
set terminal svg size 1200,520 dynamic font "sans,11"
set output outfile
set multiplot layout 1,2
set logscale xy
set grid
set key top left font ",9"
set xlabel "file size (bytes)"
set format y "%.0s%c"
set ylabel "instructions per read"
set title "instructions per read (callgrind)"
plot for [c=2:11] datafile using 1:c with linespoints title columnheader(c)
set ylabel "µs per read"
set format y "%g"
set title "wall time per read (median)"
plot for [c=12:21] datafile using 1:c with linespoints title columnheader(c)
unset multiplot
