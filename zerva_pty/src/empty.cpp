// Keeps the sidecar's core library non-empty before its modules land.
