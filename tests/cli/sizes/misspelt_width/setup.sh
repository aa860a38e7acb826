# with no width a frame holds no byte
: > walk.0
: > walk.1
