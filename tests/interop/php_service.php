<?php
// An RPC/encoded service in PHP's own SOAP stack, started with PHP's built-in web server:
//   php -S 127.0.0.1:PORT php_service.php
// It answers the agent's calls and keeps what it received (the session header and the
// parameters) in received.json beside the data folder given by KV_INTEROP_DIR.
ini_set('soap.wsdl_cache_enabled', '0');
$dir = getenv('KV_INTEROP_DIR');

class Service {
    private $session = null;
    private $dir;
    public function __construct($dir) { $this->dir = $dir; }
    private function record($operation, $params) {
        file_put_contents($this->dir . '/received.json', json_encode([
            'operation' => $operation, 'params' => $params, 'session' => $this->session,
        ]));
    }
    // PHP calls the header's handler before the operation.
    public function TKVSessionInfo($header) { $this->session = $header; }
    public function Login($user, $password) {
        $this->record('Login', [$user, $password]);
        if ($password !== 'right') {
            throw new SoapFault('Server', 'Incorrect Username or password');
        }
        $info = new stdClass();
        foreach (['UserName','Pwd','SessionID','CompanyID','FirstName','LastName','custNo',
                  'Language','GroupDescr','CompanyName','ValidationServer','Email','Mobile',
                  'Fax'] as $f) { $info->$f = ''; }
        foreach (['UserID','DataPrivilege','CustomerLevel','GroupType','GroupID','AccessLevel',
                  'CustomerGroup'] as $f) { $info->$f = -1; }
        $info->UserID = 7; $info->SessionID = 'php-session'; $info->FirstName = 'Élise';
        $info->custNo = '004711'; $info->Language = 'FR';
        $GLOBALS['server']->addSoapHeader(new SoapHeader('urn:KVSoapServiceIntf', 'TKVSessionInfo', $info));
        return true;
    }
    public function Logoff() { $this->record('Logoff', []); return $this->session !== null; }
    public function checkSession() { $this->record('checkSession', []); return false; }
    public function getUserCustomers($user) { $this->record('getUserCustomers', [$user]); return ['000001', '000002']; }
    public function postEDIOrder($custNo, $lines) {
        $this->record('postEDIOrder', [$custNo, $lines]);
        $headers = []; $details = [];
        foreach ((array)$lines as $i => $line) {
            $header = new stdClass();
            foreach (['OrderType','CompanyNo','OrderNo','LineNo','OrderDate','OrderStat','SDW',
                      'LastDate','DeliveryDate','CustOrderNo','CustComments','CustNo',
                      'DeliveryAddress','DeliveryCity','ValutaCode','PlannedWeek','Delayed',
                      'ShipToAddressNo'] as $f) { $header->$f = ''; }
            $header->OrderNo = (string)(100 + $i); $header->CustNo = $custNo;
            $header->Lines = []; $header->OrderLines = [$line];
            $headers[] = $header;
            $detail = new stdClass();
            foreach (['CompanyNumber','OderNumber','Linenumber','ArticleNumber',
                      'ArticleDescription','OrderedQty','AllocatedQty','SafeWeek','PlannedWeek',
                      'GUP','Discount','Status','InvoiceNumber','InvoiceDate','CustNo'] as $f) {
                $detail->$f = '';
            }
            $detail->OderNumber = (string)(100 + $i); $detail->ArticleDescription = $line;
            $details[] = $detail;
        }
        return ['confHeaders' => $headers, 'confDetails' => $details];
    }
}

$server = new SoapServer(__DIR__ . '/kvsoapservice.wsdl', ['soap_version' => SOAP_1_1]);
$server->setObject(new Service($dir));
$server->handle();
