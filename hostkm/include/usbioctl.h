/* usbioctl.h - USB driver interface; filled in by the "startup" engineer. */
#ifndef HOSTKM_USBIOCTL_H
#define HOSTKM_USBIOCTL_H
#endif
