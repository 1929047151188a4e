window.kynCustomRuntime = true;
