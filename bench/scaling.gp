# Draws doc/scaling.png from the CSV of `bench/run.sh --scaling`:
#   gnuplot -e "csv='scaling.csv'" bench/scaling.gp
# Time against size, log-log, one panel per shape: the program, the lean
# yardstick and the string-stack baseline.
if (!exists("csv")) csv = 'scaling.csv'
if (!exists("png")) png = 'doc/scaling.png'
set terminal pngcairo size 1200,900 font ",11"
set output png
set datafile separator ","
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xlabel "input bytes"
set ylabel "wall seconds"
set key top left
set grid
series(shape, command) = sprintf("< awk -F, '$1 == \"%s\" && $3 == \"%s\"' %s", shape, command, csv)
set multiplot layout 2,2 title "postfix-to-infix: whole-process time against input size"
do for [shape in "left right balanced random"] {
    set title shape
    plot series(shape, "postfix-to-infix") using 2:4 with linespoints title "program", \
         series(shape, "yardstick") using 2:4 with linespoints title "yardstick", \
         series(shape, "baseline") using 2:4 with linespoints title "string stack"
}
unset multiplot
