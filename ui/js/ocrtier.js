// OCR model tier decisions of the settings page: pure decisions, no document and no bridge. Its screen's work fills it.
