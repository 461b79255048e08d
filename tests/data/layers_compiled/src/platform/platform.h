// The platform layer of the small tree: only there to be linked.
