# Plots two tables of invoke_bench (--table) side by side as an SVG: the median
# round-trip time against the params size, on log axes, one curve for each
# column after params_bytes and rounds, named by its header, so that a table
# with other series plots as well. Both panels share one time axis.
#   gnuplot -e "output='OUT.svg'; table1='A.tsv'; title1='...'; table2='B.tsv'; title2='...'" \
#           bench/invoke/invoke_plot.gp
first_series = 3
milliseconds = 1e3

set datafile separator tab
set logscale xy
set xrange [8:32 * 1024 * 1024]
set xtics ("16 B" 16, "256 B" 256, "4 KiB" 4096, "64 KiB" 65536, "1 MiB" 1048576, \
           "16 MiB" 16777216)
set format y "%g"
set grid xtics ytics mytics
set key top left
set style data linespoints

# The time range of both tables, from a plot into a table that is not kept.
set table $unused
plot for [i = first_series:*] table1 using 1:(column(i) * milliseconds) title columnheader(i), \
     for [i = first_series:*] table2 using 1:(column(i) * milliseconds) title columnheader(i)
unset table
set yrange [GPVAL_Y_MIN:GPVAL_Y_MAX]

set terminal svg size 1000,440 font "sans,13" background rgb "white" noenhanced
set output output
set multiplot layout 1,2
set xlabel "params (echoed back)"
set ylabel "median round trip (ms)"
set title title1
plot for [i = first_series:*] table1 using 1:(column(i) * milliseconds) title columnheader(i)
set ylabel ""
set title title2
plot for [i = first_series:*] table2 using 1:(column(i) * milliseconds) title columnheader(i)
unset multiplot
