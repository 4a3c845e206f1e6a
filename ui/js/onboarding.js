// The first-run tour (startOnboarding). Its screen's work fills it.
