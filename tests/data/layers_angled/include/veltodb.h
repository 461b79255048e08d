// The interface of this small tree: a project header.
