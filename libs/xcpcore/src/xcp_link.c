/* Serial settings, opening and closing the port, and the framed send. */
#include "xcp_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const g_pszUartBR[] = { "9600",   "19200",  "38400",  "57600",
                                           "115200", "230400", "460800", "921600",
                                           "1200",   "2400",   "4800" };
static const char* const g_pszUartDtBit[] = { "8", "7", "6", "5" };
#define XCP_BAUD_COUNT ((int)(sizeof g_pszUartBR / sizeof g_pszUartBR[0]))
#define XCP_DEFAULT_BAUD_INDEX 4

XcpUartCfg g_UartCfg;
int g_iUartOpened;
char g_szOpenedUartNm[256];
XcpSerialPort g_port = XCP_SERIAL_CLOSED;
XcpMutex g_portLock;
XcpFramer g_rxFramer;

static int s_portWaiters;
/* Transmit frame: start byte, two length bytes, payload, end byte. Only
 * touched under g_portLock. */
static uint8_t s_txFrame[XCP_MAX_FRAME];

static void copy_text(char* dst, size_t size, const char* src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

void xcp_link_defaults(void)
{
    memset(&g_UartCfg, 0, sizeof g_UartCfg);
    g_UartCfg.baudIndex = XCP_DEFAULT_BAUD_INDEX;
}

int xcp_link_baud_index(int baud)
{
    for (int i = 0; i < XCP_BAUD_COUNT; ++i) {
        if (baud == (int)strtoul(g_pszUartBR[i], NULL, 10))
            return i;
    }
    return -1;
}

void xcp_link_apply_device(const XcpDeviceInfo* info)
{
    char port[sizeof info->port + 1];
    memcpy(port, info->port, sizeof info->port);
    port[sizeof info->port] = '\0';
    copy_text(g_UartCfg.portName, sizeof g_UartCfg.portName, port);
    int idx = xcp_link_baud_index(info->baudRate);
    g_UartCfg.baudIndex = idx < 0 ? XCP_DEFAULT_BAUD_INDEX : idx;
    switch (info->dataBits) {
    case 7: g_UartCfg.dataBitsIndex = 1; break;
    case 6: g_UartCfg.dataBitsIndex = 2; break;
    case 5: g_UartCfg.dataBitsIndex = 3; break;
    default: g_UartCfg.dataBitsIndex = 0; break;
    }
    g_UartCfg.stopBits = info->stopBits == 2 ? 2 : 0;
    g_UartCfg.parity = (info->parity == 1 || info->parity == 2) ? info->parity : 0;
    g_UartCfg.flowControl =
        (info->flowControl == 1 || info->flowControl == 2) ? info->flowControl : 0;
}

/* The name the close message shows: the port that is open. */
static const char* open_port_name(void)
{
    return g_szOpenedUartNm[0] ? g_szOpenedUartNm : g_UartCfg.portName;
}

void xcp_link_port_wait_begin(void) { __atomic_add_fetch(&s_portWaiters, 1, __ATOMIC_SEQ_CST); }
void xcp_link_port_wait_end(void) { __atomic_sub_fetch(&s_portWaiters, 1, __ATOMIC_SEQ_CST); }
int xcp_link_port_waiters(void) { return __atomic_load_n(&s_portWaiters, __ATOMIC_SEQ_CST); }

static void lock_port(void)
{
    /* The protocol thread holds the port lock while it waits for input;
     * telling it that someone waits, and waking it, makes it step aside. */
    xcp_link_port_wait_begin();
    xcp_proc_wake();
    xplat_mutex_lock(&g_portLock);
    xcp_link_port_wait_end();
}

int xcp_proc_open_uart(void)
{
    XcpSerialSettings s;
    int bi = g_UartCfg.baudIndex;
    if (bi < 0 || bi >= XCP_BAUD_COUNT)
        bi = XCP_DEFAULT_BAUD_INDEX;
    int di = g_UartCfg.dataBitsIndex;
    if (di < 0 || di > 3)
        di = 0;
    s.baudRate = (uint32_t)strtoul(g_pszUartBR[bi], NULL, 10);
    s.dataBits = (uint32_t)strtoul(g_pszUartDtBit[di], NULL, 10);
    s.parity = g_UartCfg.parity;
    s.twoStopBits = g_UartCfg.stopBits == 2;
    s.flowControl = g_UartCfg.flowControl;

    /* A bare device name such as ttyUSB0 means the node under /dev, as a
     * bare COM3 means the device on Windows; a path is used unchanged. */
    char path[sizeof g_UartCfg.portName + 8];
    if (g_UartCfg.portName[0] && !strchr(g_UartCfg.portName, '/'))
        snprintf(path, sizeof path, "/dev/%s", g_UartCfg.portName);
    else
        snprintf(path, sizeof path, "%s", g_UartCfg.portName);

    char err[160] = "";
    lock_port();
    if (xplat_serial_is_open(&g_port))
        xplat_serial_close(&g_port);
    int rc = xplat_serial_open(&g_port, path, &s, err, sizeof err);
    if (rc == 0)
        xcp_framer_flush(&g_rxFramer);
    xplat_mutex_unlock(&g_portLock);
    if (rc != 0) {
        xcp_log("打开串口: %s 失败\r\n", g_UartCfg.portName);
        xcp_log_debug("xcp_proc_open_uart: %s\n", err);
        return 0;
    }
    g_iUartOpened = 1;
    /* A fresh port: nothing that was sent before can be answered on it. */
    g_XcpProcControl.waitRsp = 0;
    g_XcpProcControl.resyncPending = 0;
    xcp_log("打开串口: %s 成功\r\n", g_UartCfg.portName);
    return 1;
}

void xcp_proc_close_uart(void)
{
    lock_port();
    xplat_serial_close(&g_port);
    xcp_framer_flush(&g_rxFramer);
    xplat_mutex_unlock(&g_portLock);
    g_XcpProcControl.waitRsp = 0;
    g_XcpProcControl.resyncPending = 0;
    xcp_log("关闭串口: %s 成功\r\n", open_port_name());
}

int xcpmaster_send_packet(const uint8_t* data, int length)
{
    if (!data || length <= 0) {
        xcp_log("发送数据无效\r\n");
        return 1;
    }
    if (length > XCP_MAX_PACKET) {
        xcp_log("发送数据长度超过最大值\r\n");
        return 1;
    }
    lock_port();
    if (!xplat_serial_is_open(&g_port)) {
        xplat_mutex_unlock(&g_portLock);
        xcp_log("请先打开通信设备\r\n");
        return 1;
    }
    s_txFrame[0] = XCP_FRAME_START;
    s_txFrame[1] = (uint8_t)(length >> 8);
    s_txFrame[2] = (uint8_t)length;
    memcpy(s_txFrame + 3, data, (size_t)length);
    s_txFrame[length + 3] = XCP_FRAME_END;
    size_t total = (size_t)length + 4;
    long written = xplat_serial_write_all(&g_port, s_txFrame, total, xcp_wait_timeout(XCP_MASTER_WAIT_SERIAL_WRITE));
    if (written > 0)
        xcp_progress(XCP_MASTER_PROGRESS_SENT, xplat_now_ms());
    xplat_mutex_unlock(&g_portLock);

    uint8_t b[4] = { 0, 0, 0, 0 };
    memcpy(b, data, length < 4 ? (size_t)length : 4u);
    xcp_log_debug("[TRANS_TX] sent %d bytes, data=[%02X %02X %02X %02X ...]\n", length, b[0], b[1],
                  b[2], b[3]);
    if (written != (long)total) {
        xcp_log_error("[TRANS_TX] write failed: %ld of %d bytes written\n", written, (int)total);
        return 1;
    }
    return 0;
}

void xcpmaster_flush_rx_buffer(void)
{
    xcp_framer_flush(&g_rxFramer);
}

void xcp_link_purge(int input, int output)
{
    lock_port();
    xplat_serial_purge(&g_port, input, output);
    /* The rest of a frame whose start the framer holds may have been in the
     * discarded input: that start would take later bytes for its own. */
    if (input)
        xcp_framer_flush(&g_rxFramer);
    xplat_mutex_unlock(&g_portLock);
}
