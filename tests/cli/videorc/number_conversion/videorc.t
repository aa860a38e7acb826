from -2
range 0x10
height 016
width +8
to 99999999999
type -99999999999
