/*
 * usbdlib.h - request-block builders and the configuration-descriptor helpers of USBD.
 *
 * USBD_ParseConfigurationDescriptorEx and USBD_CreateConfigurationRequestEx are implemented by
 * hostkm (src/usbd.cpp). The request block the latter returns comes from nonpaged pool and is
 * freed by the caller with ExFreePool.
 */
#ifndef HOSTKM_USBDLIB_H
#define HOSTKM_USBDLIB_H

#include <usb.h>

/* Works out the sizes of variable-length USB request blocks, fills in their fields, and declares
   two helpers for choosing a configuration. A driver finds its interface descriptors with the
   parsing function, puts them in a list of the entries below, and has the other function turn the
   list into a request. For other requests it gets memory of the size a macro gives and then runs a
   builder macro on it. The builders write just the fields they name, so the block should be zeroed
   beforehand. */
typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

/* Expands to the field itself, so it can be assigned to as well as read. */
#define URB_STATUS(urb) ((urb)->UrbHeader.Status)

/* The base structure already holds one interface, and each interface block already holds one pipe,
   hence the two subtractions. On x64, 2 interfaces with 5 pipes in total need 88 + 1 * 48 + 3 * 24
   = 208 bytes. The count of interfaces must be at least 1. */
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                    \
    (sizeof(struct _URB_SELECT_CONFIGURATION) +                                               \
     ((totalInterfaces) - 1) * sizeof(USBD_INTERFACE_INFORMATION) +                           \
     ((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION))

/* One pipe is part of the structure: on x64, 3 pipes need 80 + 2 * 24 = 128 bytes. */
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes)                                         \
    (sizeof(struct _URB_SELECT_INTERFACE) + ((totalPipes) - 1) * sizeof(USBD_PIPE_INFORMATION))

/* Adds the pipes before taking off the built-in one, so an interface without endpoints works too:
   48 + 0 - 24 = 24 bytes on x64, the block without its array. */
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                                 \
    (sizeof(USBD_INTERFACE_INFORMATION) + (numEndpoints) * sizeof(USBD_PIPE_INFORMATION) -    \
     sizeof(USBD_PIPE_INFORMATION))

/* The structure already contains one packet descriptor, so the result has room for n + 1: for 8
   packets on x64, 152 + 8 * 12 = 248 bytes. */
#define GET_ISO_URB_SIZE(n) \
    (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (n))

/* Pass either a buffer or an MDL and NULL for the other. The urb argument is expanded on each
   line, so it must have no side effects; the do-while wrapper makes the macro one statement,
   usable in an unbraced if. */
#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId,  \
                                     transferBuffer, transferBufferMDL, transferBufferLength,  \
                                     link)                                                     \
    do {                                                                                       \
        (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                   \
        (urb)->UrbHeader.Length = (length);                                                    \
        (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);      \
        (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);            \
        (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                  \
        (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                  \
        (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                          \
        (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                          \
        (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                   \
    } while (0)

/* The interface block's Length is what remains after the header and the configuration handle: a
   128-byte request for 3 pipes on x64 gives 128 - 24 - 8 = 96, matching
   GET_USBD_INTERFACE_SIZE(3). The length argument is expanded twice. The pipe entries are not
   touched, so their transfer sizes have to be set separately. */
#define UsbBuildSelectInterfaceRequest(urb, length, configurationHandle, interfaceNumber,      \
                                       alternateSetting)                                       \
    do {                                                                                       \
        (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;                             \
        (urb)->UrbHeader.Length = (length);                                                    \
        (urb)->UrbSelectInterface.Interface.AlternateSetting = (alternateSetting);             \
        (urb)->UrbSelectInterface.Interface.InterfaceNumber = (interfaceNumber);               \
        (urb)->UrbSelectInterface.Interface.Length =                                           \
            (USHORT)((length) - sizeof(struct _URB_HEADER) - sizeof(USBD_CONFIGURATION_HANDLE)); \
        (urb)->UrbSelectInterface.ConfigurationHandle = (configurationHandle);                 \
    } while (0)

/* Serves class requests as well as vendor ones, since cmd is stored as the function code and that
   selects the kind and the recipient. The transfer direction comes from transferFlags, not from
   the function code. */
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedbits, request, value,   \
                              index, transferBuffer, transferBufferMDL, transferBufferLength,  \
                              link)                                                            \
    do {                                                                                       \
        (urb)->UrbHeader.Function = (cmd);                                                     \
        (urb)->UrbHeader.Length = (length);                                                    \
        (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);     \
        (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);           \
        (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                 \
        (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedbits);          \
        (urb)->UrbControlVendorClassRequest.Request = (request);                               \
        (urb)->UrbControlVendorClassRequest.Value = (value);                                   \
        (urb)->UrbControlVendorClassRequest.Index = (index);                                   \
        (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                   \
        (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                  \
    } while (0)

HOSTKM_EXTERN_C_BEGIN

/*
 * The first interface descriptor at or after StartPosition that matches every criterion not
 * given as -1, or NULL. Walks no further than wTotalLength and stops at a malformed descriptor.
 */
PUSB_INTERFACE_DESCRIPTOR NTAPI USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol);

/*
 * A select-configuration request block for the interfaces of InterfaceList (ended by an entry
 * with a NULL descriptor); each entry's Interface is pointed at its information block inside
 * the request. NULL when the pool is exhausted.
 */
PURB NTAPI USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                             PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

HOSTKM_EXTERN_C_END

#endif /* HOSTKM_USBDLIB_H */
