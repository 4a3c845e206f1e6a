// Field locking of the workspace: pure decisions, no document and no bridge. Its screen's work fills it.
