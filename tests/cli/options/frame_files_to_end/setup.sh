# frames 0 to 3 and no frame 4: the run ends after frame 3
for t in 0 1 2 3; do yes "walk.$t" | head -c 64 > walk.$t; done
yes walk.5 | head -c 64 > walk.5
