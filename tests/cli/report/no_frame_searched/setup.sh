# the files of an earlier run into the same destination
mkdir frames out
yes 'frame 4' | head -c 64 > frames/walk.004
echo 'an earlier CSV file' > out/mv.vectors.csv
echo 'an earlier picture' > out/mv.005.ppm
