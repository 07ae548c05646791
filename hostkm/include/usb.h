/* usb.h - USB driver interface; filled in by the "startup" engineer. */
#ifndef HOSTKM_USB_H
#define HOSTKM_USB_H
#endif
