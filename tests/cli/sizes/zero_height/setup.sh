: > walk.0
: > walk.1
