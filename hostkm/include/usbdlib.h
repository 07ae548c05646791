/* usbdlib.h - USB driver interface; filled in by the "startup" engineer. */
#ifndef HOSTKM_USBDLIB_H
#define HOSTKM_USBDLIB_H
#endif
