<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CVarnelDlg</name>
    <message>
        <source>QuilloNas探测器 (双击列表或者在资源管理器中输入smb地址访问) Ver 2021.01.28.1304</source>
        <translation>QuilloNas Finder (double-click the list or type the smb address into the file browser) Ver 2021.01.28.1304</translation>
    </message>
    <message>
        <source>设备列表(通过Ipv4)</source>
        <translation>Device list (via IPv4)</translation>
    </message>
    <message>
        <source>设备列表(通过Ipv6)</source>
        <translation>Device list (via IPv6)</translation>
    </message>
    <message>
        <source>设备详情(通过Ipv4)</source>
        <translation>Device details (via IPv4)</translation>
    </message>
    <message>
        <source>设备详情(通过Ipv6)</source>
        <translation>Device details (via IPv6)</translation>
    </message>
    <message>
        <source>显示离线</source>
        <translation>Show offline</translation>
    </message>
    <message>
        <source>自动刷新</source>
        <translation>Auto refresh</translation>
    </message>
    <message>
        <source>[离线]</source>
        <translation>[offline]</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>复制 smb:// 地址</source>
        <translation>Copy smb:// address</translation>
    </message>
    <message>
        <source>复制 \\host\data 路径</source>
        <translation>Copy \\host\data</translation>
    </message>
    <message>
        <source> · DNS-SD</source>
        <translation> · DNS-SD</translation>
    </message>
    <message>
        <source>通过 DNS-SD 发现</source>
        <translation>Found by DNS-SD</translation>
    </message>
    <message>
        <source> · WSD</source>
        <translation> · WSD</translation>
    </message>
    <message>
        <source>通过 WS-Discovery 发现</source>
        <translation>Found by WS-Discovery</translation>
    </message>
    <message>
        <source>复制 %1</source>
        <translation>Copy %1</translation>
    </message>
    <message>
        <source>未列出 DNS-SD 主机：avahi-daemon 未运行</source>
        <translation>DNS-SD hosts are not listed: avahi-daemon is not running</translation>
    </message>
</context>
</TS>
