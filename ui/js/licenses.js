// The open-source notices dialog (licenseModal). Its screen's work fills it.
