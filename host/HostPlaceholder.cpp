// Replaced as the host classes land.
