# The cost of one monitor against the remote CIB's size, beside crm_resource --locate, with the
# goals of docs/performance.md. Drawn by scripts/figures.sh into docs/pacemaker-cost.svg from
# the numbers scripts/bench-pacemaker.sh wrote into docs/pacemaker-cost.md; columns of the data:
# extra resources, monitor wall, crm_resource wall, monitor CPU, crm_resource CPU (ms).
set terminal svg size 760,420 font "sans,11" noenhanced
set output outfile
set multiplot layout 1,2 title "One monitor beside crm_resource --locate (medians)"
set key top left box opaque font ",9"
set grid ytics lc rgb "#dddddd"
set xlabel "extra resources in the remote CIB"
set ylabel "ms"
set xrange [-100:1100]
set yrange [0:*]
set offsets 0, 0, graph 0.35, 0
set xtics ("bare" 0, "1,000" 1000)
set title "wall time"
plot datafile using 1:2 with linespoints lw 2 pt 7 lc rgb "#2b6cb0" title "monitor", \
     datafile using 1:3 with linespoints lw 2 pt 5 lc rgb "#777777" title "crm_resource", \
     datafile using 1:($3 * 0.1) with lines dt 2 lw 1.5 lc rgb "#c05621" title "goal: 0.1x crm_resource"
set title "CPU (user + system)"
plot datafile using 1:4 with linespoints lw 2 pt 7 lc rgb "#2b6cb0" title "monitor", \
     datafile using 1:5 with linespoints lw 2 pt 5 lc rgb "#777777" title "crm_resource", \
     datafile using 1:($5 * ($1 > 0 ? 0.25 : 0.5)) with lines dt 2 lw 1.5 lc rgb "#c05621" \
       title "goal: 0.5x (bare), 0.25x (1,000)"
unset multiplot
