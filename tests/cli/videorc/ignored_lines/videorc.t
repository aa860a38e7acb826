 width 8
	width 8
Width 8
#width 8

height 8
