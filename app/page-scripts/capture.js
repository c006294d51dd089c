/*orvane-devmcp:capture*/
(function () {
  const KEY = __ORVANE_DEVMCP_KEY__;
  const CFG = __ORVANE_DEVMCP_CFG__;
})();
