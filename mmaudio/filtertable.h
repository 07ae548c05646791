/*
 * filtertable.h - constant description shared by every filter of the driver: the component
 * identifier and the filter automation table that answers it.
 *
 * Included once by wavtable.h and once by toptable.h, so each filter family carries its own
 * copy of these few bytes of constant data.
 */
#ifndef VQX_FILTERTABLE_H
#define VQX_FILTERTABLE_H

/*
 * PropertyHandlerComponentId - answers KSPROPERTY_GENERAL_COMPONENTID on every wave and topology
 * filter (minwave.cpp).
 */
NTSTATUS NTAPI PropertyHandlerComponentId(IN PPCPROPERTY_REQUEST PropertyRequest);

/*
 * The component identifier a client reads to recognise the driver's filters. The manufacturer is
 * the registered MMREG manufacturer GUID of identifier 1 (what INIT_MMREG_MID yields); product and
 * name are the driver's own identifiers and read the same on every filter.
 */
static const KSCOMPONENTID ComponentId =
{
    { 0xD5A47FA8, 0x6D98, 0x11D1, { 0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96 } }, // Manufacturer
    { 0x3F7A9C21, 0x5B8E, 0x4D06, { 0x9E, 0x42, 0xB1, 0xC7, 0xD0, 0x8A, 0x6E, 0x53 } }, // Product
    { 0x00000000, 0x0000, 0x0000, { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 } }, // Component
    { 0xA92D4E17, 0xC3B5, 0x4F68, { 0x8D, 0x01, 0x6E, 0x5F, 0x2B, 0x97, 0xC4, 0xA8 } }, // Name
    1,                                                                                  // Version
    0                                                                                   // Revision
};

static const PCPROPERTY_ITEM PropertiesFilter[] =
{
    {
        &KSPROPSETID_General,                                               // Set
        KSPROPERTY_GENERAL_COMPONENTID,                                     // Id
        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,                 // Flags
        PropertyHandlerComponentId                                          // Handler
    }
};

static const PCAUTOMATION_TABLE AutomationFilter =
{
    sizeof(PCPROPERTY_ITEM),                                                // PropertyItemSize
    SIZEOF_ARRAY(PropertiesFilter),                                         // PropertyCount
    PropertiesFilter,                                                       // Properties
    0,                                                                      // MethodItemSize
    0,                                                                      // MethodCount
    NULL,                                                                   // Methods
    0,                                                                      // EventItemSize
    0,                                                                      // EventCount
    NULL,                                                                   // Events
    0                                                                       // Reserved
};

/*
 * The analog data range of every bridge pin: audio, analog, no format specifier.
 */
static const KSDATARANGE PinDataRangeAnalogBridge =
{
    {
        sizeof(KSDATARANGE),                                                // FormatSize
        0,                                                                  // Flags
        0,                                                                  // SampleSize
        0,                                                                  // Reserved
        { STATICGUIDOF(KSDATAFORMAT_TYPE_AUDIO) },                          // MajorFormat
        { STATICGUIDOF(KSDATAFORMAT_SUBTYPE_ANALOG) },                      // SubFormat
        { STATICGUIDOF(KSDATAFORMAT_SPECIFIER_NONE) }                       // Specifier
    }
};

static const PKSDATARANGE PinDataRangePointersAnalogBridge[] =
{
    (PKSDATARANGE)&PinDataRangeAnalogBridge
};

#endif /* VQX_FILTERTABLE_H */
