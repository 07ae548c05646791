/*
 * usbdi.h - the USB driver interface: request blocks and internal control codes.
 */
#ifndef HOSTKM_USBDI_H
#define HOSTKM_USBDI_H

#include <usb.h>
#include <usbioctl.h>

#endif /* HOSTKM_USBDI_H */
