<?php
// PHP's SOAP client against kvplatform: php php_client.php URL USER PASSWORD
// Logs in, takes the session header from the answer, posts an EDI order with it and logs off;
// prints what came back as JSON for the test to check.
ini_set('soap.wsdl_cache_enabled', '0');
[$script, $url, $user, $password] = $argv;
$client = new SoapClient(__DIR__ . '/kvsoapservice.wsdl', [
    'location' => $url, 'soap_version' => SOAP_1_1, 'exceptions' => true, 'trace' => true,
]);
$out = [];
$ok = $client->__soapCall('Login', [$user, $password], null, null, $headers);
$out['login'] = $ok;
$session = $headers['TKVSessionInfo'];
$out['session'] = $session;
$header = new SoapHeader('urn:KVSoapServiceIntf', 'TKVSessionInfo', $session);
$out['check'] = $client->__soapCall('checkSession', [], null, $header);
$lines = ['ORDER;5001;2026-12-15;PO-1', 'LINE;5001;A-100;3;Tulpen', 'LINE;5001;A-200;1;Rozen'];
$result = $client->__soapCall('postEDIOrder', ['000123', $lines], null, $header);
$out['confHeaders'] = $result['confHeaders'];
$out['confDetails'] = $result['confDetails'];
$out['logoff'] = $client->__soapCall('Logoff', [], null, $header);
echo json_encode($out), "\n";
