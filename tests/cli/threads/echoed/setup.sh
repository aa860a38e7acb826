# Frame 2 short, 3 longer than a frame, no frame 4: the messages of frames
# read ahead come where the frame loop reaches each frame.
mkdir frames
for n in 0 1 2 3; do
    yes "frame $n" | head -c 1024 > frames/walk.00$n
done
head -c 100 frames/walk.002 > short && mv short frames/walk.002
echo more >> frames/walk.003
