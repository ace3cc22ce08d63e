/* Test-only cfgmgr32.dll for running the shipped hidapi.dll under Wine 8.0.
 *
 * hidapi's Windows back end lists and describes HID devices through four configuration-manager
 * calls that Wine 8.0 lacks or leaves as stubs, so under stock Wine it finds no unit at all. This
 * DLL implements those four on SetupAPI, which Wine does implement; every other export is
 * forwarded to Wine's own SetupAPI by the .def file that the test generates from the installed
 * Wine's cfgmgr32.dll. It is never shipped: a real PC has the real cfgmgr32.dll.
 */
#define _CFGMGR32_
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <objbase.h>
#include <stdlib.h>
#include <wchar.h>

/* Windows' key for a device's instance id; hidapi asks an interface for it. */
static const DEVPROPKEY instance_id_key = {
    { 0x78c34fc8, 0x104a, 0x4aca, { 0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57 } }, 256
};

/* Wine frees a device node together with the device information set that created it, so the
 * nodes handed out by CM_Locate_DevNodeW live in one set that stays for the whole process. */
static HDEVINFO located_set = INVALID_HANDLE_VALUE;
static CRITICAL_SECTION located_lock;
static BOOL located_lock_ready;

BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void) instance;
    (void) reserved;
    if (reason == DLL_PROCESS_ATTACH && ! located_lock_ready)
    {
        InitializeCriticalSection (&located_lock);
        located_lock_ready = TRUE;
    }
    return TRUE;
}

/* Calls `visit` for every interface of the class, with its path and its device's instance id;
 * stops early when `visit` returns FALSE. Returns FALSE when SetupAPI cannot list the class. */
typedef BOOL (*interface_visitor) (const WCHAR* path, const WCHAR* instance_id, void* context);

static BOOL for_each_interface (const GUID* interface_class, BOOL present_only, interface_visitor visit, void* context)
{
    HDEVINFO set =
        SetupDiGetClassDevsW (interface_class, NULL, NULL, DIGCF_DEVICEINTERFACE | (present_only ? DIGCF_PRESENT : 0));
    if (set == INVALID_HANDLE_VALUE)
        return FALSE;

    SP_DEVICE_INTERFACE_DATA interface_data = { .cbSize = sizeof interface_data };
    BOOL going = TRUE;
    for (DWORD index = 0; going && SetupDiEnumDeviceInterfaces (set, NULL, interface_class, index, &interface_data);
         ++index)
    {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailW (set, &interface_data, NULL, 0, &needed, NULL);
        if (needed == 0)
            continue;
        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = calloc (1, needed);
        if (detail == NULL)
            break;
        detail->cbSize = sizeof *detail;
        SP_DEVINFO_DATA device = { .cbSize = sizeof device };
        WCHAR instance_id[MAX_DEVICE_ID_LEN];
        if (SetupDiGetDeviceInterfaceDetailW (set, &interface_data, detail, needed, NULL, &device)
            && SetupDiGetDeviceInstanceIdW (set, &device, instance_id, MAX_DEVICE_ID_LEN, NULL))
            going = visit (detail->DevicePath, instance_id, context);
        free (detail);
    }
    SetupDiDestroyDeviceInfoList (set);
    return TRUE;
}

/* The interface list: paths one after the other, each ending in a NUL, then one more NUL. */
struct interface_list
{
    const WCHAR* only_instance; /* NULL: every device's interfaces */
    WCHAR* buffer;              /* NULL: only count */
    ULONG capacity;
    ULONG length; /* characters the whole list needs, the final NUL included */
};

static BOOL add_to_list (const WCHAR* path, const WCHAR* instance_id, void* context)
{
    struct interface_list* list = context;
    if (list->only_instance != NULL && _wcsicmp (list->only_instance, instance_id) != 0)
        return TRUE;
    const ULONG characters = (ULONG) wcslen (path) + 1;
    if (list->buffer != NULL && list->length + characters < list->capacity)
        memcpy (list->buffer + list->length, path, characters * sizeof (WCHAR));
    list->length += characters;
    return TRUE;
}

static CONFIGRET list_interfaces (const GUID* interface_class, const WCHAR* instance_id, ULONG flags,
                                  struct interface_list* list)
{
    if (interface_class == NULL)
        return CR_INVALID_POINTER;
    if (flags & ~CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES)
        return CR_INVALID_FLAG;
    list->only_instance = (instance_id != NULL && *instance_id != 0) ? instance_id : NULL;
    list->length = 0;
    if (! for_each_interface (interface_class, ! (flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES), add_to_list, list))
        return CR_FAILURE;
    list->length += 1;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW (PULONG length, LPGUID interface_class, DEVINSTID_W instance_id,
                                                     ULONG flags)
{
    if (length == NULL)
        return CR_INVALID_POINTER;
    struct interface_list list = { 0 };
    const CONFIGRET result = list_interfaces (interface_class, instance_id, flags, &list);
    *length = result == CR_SUCCESS ? list.length : 0;
    return result;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW (LPGUID interface_class, DEVINSTID_W instance_id, PWCHAR buffer,
                                                ULONG capacity, ULONG flags)
{
    if (buffer == NULL || capacity == 0)
        return CR_INVALID_POINTER;
    struct interface_list list = { NULL, buffer, capacity, 0 };
    const CONFIGRET result = list_interfaces (interface_class, instance_id, flags, &list);
    if (result != CR_SUCCESS)
        return result;
    if (list.length > capacity)
    {
        /* Devices may come between the size and the list: the caller asks for the size again. */
        buffer[0] = 0;
        return CR_BUFFER_SMALL;
    }
    buffer[list.length - 1] = 0;
    return CR_SUCCESS;
}

/* The instance id of the device behind one interface path. */
struct interface_owner
{
    const WCHAR* path;
    WCHAR instance_id[MAX_DEVICE_ID_LEN];
    BOOL found;
};

static BOOL match_path (const WCHAR* path, const WCHAR* instance_id, void* context)
{
    struct interface_owner* owner = context;
    if (_wcsicmp (owner->path, path) != 0)
        return TRUE;
    wcsncpy (owner->instance_id, instance_id, MAX_DEVICE_ID_LEN - 1);
    owner->found = TRUE;
    return FALSE;
}

CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW (LPCWSTR path, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                                    PBYTE buffer, PULONG size, ULONG flags)
{
    if (path == NULL || key == NULL || type == NULL || size == NULL)
        return CR_INVALID_POINTER;
    if (flags != 0)
        return CR_INVALID_FLAG;
    /* Only what hidapi asks for: any other property is reported as absent. */
    if (memcmp (key, &instance_id_key, sizeof *key) != 0)
        return CR_NO_SUCH_VALUE;

    /* An interface path ends in its class, "{xxxxxxxx-...}": list that class and find the path. */
    const WCHAR* class_text = wcsrchr (path, L'{');
    GUID interface_class;
    if (class_text == NULL || CLSIDFromString ((LPOLESTR) class_text, &interface_class) != NOERROR)
        return CR_NO_SUCH_DEVICE_INTERFACE;
    struct interface_owner owner = { path, { 0 }, FALSE };
    if (! for_each_interface (&interface_class, FALSE, match_path, &owner))
        return CR_FAILURE;
    if (! owner.found)
        return CR_NO_SUCH_DEVICE_INTERFACE;

    const ULONG needed = (ULONG) ((wcslen (owner.instance_id) + 1) * sizeof (WCHAR));
    *type = DEVPROP_TYPE_STRING;
    if (buffer == NULL || *size < needed)
    {
        *size = needed;
        return CR_BUFFER_SMALL;
    }
    memcpy (buffer, owner.instance_id, needed);
    *size = needed;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Locate_DevNodeW (PDEVINST node, DEVINSTID_W instance_id, ULONG flags)
{
    (void) flags;
    if (node == NULL)
        return CR_INVALID_POINTER;
    *node = 0;
    /* The root of the tree is never asked for by hidapi. */
    if (instance_id == NULL || *instance_id == 0)
        return CR_INVALID_DEVICE_ID;

    CONFIGRET result = CR_NO_SUCH_DEVNODE;
    EnterCriticalSection (&located_lock);
    if (located_set == INVALID_HANDLE_VALUE)
        located_set = SetupDiCreateDeviceInfoList (NULL, NULL);
    SP_DEVINFO_DATA device = { .cbSize = sizeof device };
    if (located_set == INVALID_HANDLE_VALUE)
        result = CR_FAILURE;
    else if (SetupDiOpenDeviceInfoW (located_set, instance_id, NULL, 0, &device))
    {
        *node = device.DevInst;
        result = CR_SUCCESS;
    }
    LeaveCriticalSection (&located_lock);
    return result;
}
