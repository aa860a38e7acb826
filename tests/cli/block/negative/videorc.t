block -4
